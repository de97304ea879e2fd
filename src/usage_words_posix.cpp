/*
 * Gives the POSIX build its usage text on piping answers in ahead.
 */
#include "usage_words.h"

const char* const answers_given_ahead =
    "The answers may be piped in, or come from a file, one per line:\n"
    "  printf '5\\n10\\n20\\n' | booklearn\n"
    "  booklearn < answers.txt\n";
