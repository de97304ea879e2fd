/*
 * The POSIX shell wording of booklearn's usage text: how to give the answers ahead, and why a book
 * may not open.
 */
#include "booklearn/usage_words.h"

const char* const answers_given_ahead =
    "The answers may be piped in, or come from a file, one per line:\n"
    "  printf '5\\n10\\n20\\n' | booklearn\n"
    "  booklearn < answers.txt\n";

const char* const cannot_open_cases =
    "     missing, a directory or read-only (as root, permission bits do not\n"
    "     stop the rewrite); nothing was changed\n";
