// Between book_file.cpp, which serves reads and writes from a mapped window
// of the book, and the platform files, which map and unmap it and catch the
// faults on it. Not for use elsewhere.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "book_file.h"

struct mapped_window {
    char* base = nullptr;
    std::int64_t offset = 0;  // of base, in the file
    std::int64_t length = 0;
    bool replaced = false;  // a fault put zero memory of our own in the view's place
};

struct book_view {
    bool usable = true;         // false once no view could be had: positioned calls from then on
    std::int64_t end = -1;      // the file's size when the view was first needed
    std::intptr_t mapping = 0;  // on Windows, the file-mapping object
    mapped_window window;
};

// The window an access fault is caught in, and whether one was. A fault
// there leaves zero memory of our own in the window's place, so the access
// ends, touches nothing of the file, and is reported as failed.
extern mapped_window* watched_window;
extern volatile std::sig_atomic_t view_faulted;

// Window offsets are multiples of this.
std::int64_t view_granularity();

// Maps `length` bytes of the file from `offset` (a multiple of the
// granularity), shared, for reading and writing, into view.window; false
// when no view can be had. Also makes sure faults in it are caught.
bool map_window(book_file file, book_view& view, std::int64_t offset, std::int64_t length);
// Unmaps view.window, if any; then, with `closing`, whatever else the view holds.
void unmap_window(book_view& view, bool closing);

// One positioned read or write, as read_at and write_at describe.
std::int64_t read_positioned(book_file file, std::int64_t offset, char* bytes, std::int64_t size);
std::int64_t write_positioned(book_file file, std::int64_t offset, const char* bytes,
                              std::int64_t size);

// Closes the platform's handle.
bool close_handle(book_file file);

// What last_failure_reason() gives from now on.
void note_failure(std::string reason);