#include "booklearn/usage_words.h"

const char* const answers_given_ahead =
    "The answers may come from a file, one per line:\n"
    "  booklearn.exe < answers.txt                  (cmd)\n"
    "  type answers.txt | booklearn.exe             (cmd)\n"
    "  Get-Content answers.txt | .\\booklearn.exe    (PowerShell)\n";

// An administrator is kept out as anyone is: by the read-only attribute,
// and by the file's permissions.
const char* const cannot_open_cases =
    "     missing, a folder or read-only, or another program holds it open\n"
    "     unshared; nothing was changed\n";
