// What the Windows tests add to running a program: another program holding
// the book open while booklearn runs.
#pragma once

#include "test_support.h"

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
