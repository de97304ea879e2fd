// Between book_file.cpp, which serves runs of records from a mapped window
// of the book, and the platform files, which map it, catch its faults and
// make the calls. Not for use elsewhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "book_file.h"

// One book's view. The window's fields change only while no access to it
// is under way, so the fault handler, which runs on such an access, reads
// them whole.
struct book_view {
    char* base = nullptr;  // the window mapped now, if any
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool replaced = false;  // a fault put zero memory of our own in the window's place
    // The first address in the window an access failed at; 0 while none did.
    std::atomic<std::uintptr_t> fault{0};
    std::intptr_t mapping = 0;  // on Windows, the file-mapping object
};

// The view among the open books' views whose window holds `address`, or
// null. What the fault handlers ask, and the one place that says it.
book_view* view_holding(const void* address);

// Window offsets are multiples of this.
std::int64_t view_granularity();

// Whether the file is on a file system whose page cache is the one copy of
// the file (a local disk, tmpfs), where a view may be used.
bool on_local_storage(const book_file& file);

// Makes sure faults in views are caught; false when they cannot be.
bool catching_faults();

// Maps `length` bytes of the file from `offset` (a multiple of the
// granularity), shared, for reading and writing; null when it cannot.
char* map_window(const book_file& file, book_view& view, std::int64_t offset, std::int64_t length);
// Makes the window, now in the handler's sight, ready for the pass's stores.
void ready_window(const book_view& view);
// Unmaps the window, if any: the failure when the system reports one.
std::optional<book_failure> unmap_window(book_view& view);
// Releases what the view holds besides its window.
std::optional<book_failure> release_view(book_view& view);

// In the fault handler: zero memory of our own takes the place of `view`'s
// window, so the access ends without touching the file. false if it cannot.
bool replace_window(book_view& view);

// Closes the platform's handle.
std::optional<book_failure> close_handle(std::intptr_t handle);
