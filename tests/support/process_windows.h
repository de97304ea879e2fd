// What the Windows tests add to running a program: a command line of their
// own, and another program holding the book open while booklearn runs.
#pragma once

#include <windows.h>

#include <string>

#include "test_support.h"

// Runs `command` (a whole Windows command line) in `dir` with `input` as
// standard input and the output and errors into .output and .errors there,
// as run_program does; -1 as the status when it ran out of `seconds`.
run_result run_command_line(const fs::path& dir, std::wstring command, const fs::path& input,
                            int seconds);

// CreateProcessW of `command` in `dir`, inheriting handles where `inherit`
// says so. Wine now and then fails a start with an internal error while
// another is under way; such a start is tried again, a few times.
bool start_process(std::wstring command, const fs::path& dir, bool inherit, STARTUPINFOW& startup,
                   PROCESS_INFORMATION& started);

// hold_open holding `book` open for reading, sharing it with others for
// reading only or for reading and writing; it lets go at the end of the scope.
struct holder {
    holder(const fs::path& book, bool share_writing);
    ~holder();
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    void* process = nullptr;  // HANDLEs
    void* release = nullptr;  // the write end of its standard input
};
