// Inside the book's layer: between book_file.cpp, which serves runs of
// records from a mapped window of the book, and the platform files, which
// map it, catch its faults and make the calls. Not for use elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "book/book_file.h"

// One book's view. The window's fields change only while no access to it
// is under way, so the fault handler, which runs on such an access, reads
// them whole.
struct book_view {
    // The window mapped now, if any: read through `base`, stored into through
    // `stores`, which maps the same bytes (or is `base`, where a page read
    // through a writable mapping is not made writable by that).
    char* base = nullptr;
    char* stores = nullptr;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool replaced = false;  // a fault put zero memory of our own in the window's place
    // The file offset of the first access in the window that failed, and
    // whether it was a store; -1 while none did.
    std::atomic<std::int64_t> fault{-1};
    std::atomic<bool> fault_in_store{false};
    std::intptr_t mapping = 0;  // on Windows, the file-mapping object
};

// What the fault handlers call on a fault at `address`: where it lies in an
// open book's window, zero memory of our own takes the window's place (so
// the access ends without touching the file), the book's cell keeps the
// first such fault, and the answer is true. `storing` says the access was a
// store, where the platform tells; a fault in `stores` is one anyway.
bool take_fault(const void* address, bool storing);

// Window offsets are multiples of this.
std::int64_t view_granularity();

// Whether the file is on a file system whose page cache is the one copy of
// the file (a local disk, tmpfs), where a view may be used.
bool on_local_storage(const book_file& file);

// Makes sure faults in views are caught; false when they cannot be.
bool catching_faults();

// Maps `length` bytes of the file from `offset` (a multiple of the
// granularity), shared: into view.base for reading and view.stores for
// storing. False, with nothing mapped, when it cannot.
bool map_window(const book_file& file, book_view& view, std::int64_t offset, std::int64_t length);
// Brings the window, now in the handler's sight, in for reading.
void ready_window(const book_view& view);
// Makes `length` bytes of the window's stores from `at` writable at once,
// where that saves a fault a page; advice only.
void ready_stores(const book_view& view, char* at, std::int64_t length);
// Unmaps the window, if any: the failure when the system reports one.
std::optional<book_failure> unmap_window(book_view& view);
// Releases what the view holds besides its window.
std::optional<book_failure> release_view(book_view& view);

// In the fault handler: zero memory of our own takes the place of `view`'s
// window, so the access ends without touching the file. false if it cannot.
bool replace_window(book_view& view);

// Whether the file system holding the file has no space left: what a fault
// in a view cannot say of itself.
bool no_space_left(const book_file& file);

// In a view, whether an access to the window failed since it was mapped: the
// failure's offset is the first byte that did. Never on the positioned path.
std::optional<book_failure> run_faulted(book_file& file, const record_run& run);

// Closes the platform's handle.
std::optional<book_failure> close_handle(std::intptr_t handle);
