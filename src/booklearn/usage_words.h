// The words of the usage text that differ by platform. One implementation per
// platform: usage_words_posix.cpp, usage_words_windows.cpp.
#pragma once

// How to give booklearn its answers ahead, in this platform's shells: lines
// that each end in a line break.
extern const char* const answers_given_ahead;

// The end of the exit status 1 entry of the usage: what keeps a book from
// being opened for writing here, indented lines that each end in a line
// break.
extern const char* const cannot_open_cases;
