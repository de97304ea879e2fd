// Between book_file.cpp, which serves reads and writes from a mapped window
// of the book, and the platform files, which map and unmap it and catch the
// faults on it. Not for use elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "book_file.h"

// The window an access fault is caught in. A fault there leaves zero memory
// of our own in the window's place, so the access ends and touches nothing of
// the file, and sets view_faulted (book_file.h), so it is reported as failed.
extern mapped_window* watched_window;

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