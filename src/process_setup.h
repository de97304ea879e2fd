// What each program sets up about its own process before it does anything
// else. One implementation per platform: process_setup_posix.cpp,
// process_setup_windows.cpp.
#pragma once

// Where a write into a pipe whose reader has gone, or past the process's
// file-size limit, would end the process by a signal, makes it fail as a
// write instead, so the program can put things right and report.
void make_failed_writes_return();

// Opens the null device on each of standard input, output and error that is
// closed, so that no file the program opens later can take their place.
void open_closed_standard_streams();
