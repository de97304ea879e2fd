/*
 * Gives the Windows build its usage examples for feeding answers from a file, under cmd and
 * PowerShell.
 */
#include "usage_words.h"

const char* const answers_given_ahead =
    "The answers may come from a file, one per line:\n"
    "  booklearn.exe < answers.txt                  (cmd)\n"
    "  type answers.txt | booklearn.exe             (cmd)\n"
    "  Get-Content answers.txt | .\\booklearn.exe    (PowerShell)\n";
