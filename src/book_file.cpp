#include "book_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "book_view.h"

mapped_window* watched_window = nullptr;
volatile std::sig_atomic_t view_faulted = 0;

namespace {

// Small enough that memory stays low whatever the book's size, large enough
// that mapping it is rare next to the records it holds.
constexpr std::int64_t window_size = std::int64_t{1} << 20;

bool views_wanted = true;
std::string failure_reason;

enum class route { view, positioned, failed };

// Whether [offset, offset + size) is served from the view, mapping the
// window that holds it when needed. A view that has faulted serves nothing
// more: the book is not touched again by any route.
route route_for(book_file file, std::int64_t offset, std::int64_t size) {
    book_view* view = file.view;
    if (view == nullptr || !view->usable) {
        return route::positioned;
    }
    if (view->window.replaced) {
        return route::failed;
    }
    if (view->end < 0) {
        const auto end = file_size(file);
        if (!end) {
            return route::failed;
        }
        view->end = *end;
    }
    const std::int64_t granularity = view_granularity();
    if (offset < 0 || size > window_size - granularity || offset + size > view->end) {
        return route::positioned;  // the system says what is there
    }
    const mapped_window& window = view->window;
    if (window.base == nullptr || offset < window.offset ||
        offset + size > window.offset + window.length) {
        unmap_window(*view, false);
        const std::int64_t start = offset - offset % granularity;
        if (!map_window(file, *view, start, std::min(window_size, view->end - start))) {
            view->usable = false;
            return route::positioned;
        }
    }
    return route::view;
}

char* in_view(book_file file, std::int64_t offset) {
    return file.view->window.base + (offset - file.view->window.offset);
}

// The common case, before route_for: the bytes lie in the window mapped now.
bool in_current_window(book_file file, std::int64_t offset, std::int64_t size) {
    if (file.view == nullptr) {
        return false;
    }
    const mapped_window& window = file.view->window;
    return window.base != nullptr && !window.replaced && offset >= window.offset &&
           offset + size <= window.offset + window.length;
}

// After a fault: the book cut short by another program, or a failure of the
// device under it.
std::string fault_reason(book_file file, std::int64_t end) {
    const auto size = file_size(file);
    if (size && *size < end) {
        return "the book was cut short by another program";
    }
    return "the system could not read or store it (an I/O error, or no space left on the device)";
}

}  // namespace

open_outcome open_book_file(const char* path, book_access access,
                            void (*between_look_and_open)(const char* path)) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    switch (status.type()) {
        case std::filesystem::file_type::not_found:
            return {open_result::cannot_open, {}, error.message()};
        case std::filesystem::file_type::directory:
            return {open_result::cannot_open, {}, "Is a directory"};
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::fifo:
        case std::filesystem::file_type::socket:
            return {open_result::not_regular_file, {}, "not a regular file"};
        default:
            // Regular, or not looked at (no permission): the open decides.
            break;
    }
    if (between_look_and_open != nullptr) {
        between_look_and_open(path);
    }
    open_outcome outcome = open_regular_file(path, access);
    if (outcome.result == open_result::opened && access == book_access::read_write &&
        views_wanted) {
        outcome.file.view = new book_view;
    }
    return outcome;
}

namespace {

// A copy from or into the view that faulted: the reason is noted, and -1.
std::int64_t failed_in_view(book_file file, std::int64_t end) {
    note_failure(fault_reason(file, end));
    return -1;
}

// The copies to and from the window mapped now. The fences keep each copy
// between the flag's reset and its check; a fault during the copy sets it
// (book_view.h).
std::int64_t copy_from_view(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    view_faulted = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(bytes, in_view(file, offset), static_cast<std::size_t>(size));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return view_faulted == 0 ? size : failed_in_view(file, offset + size);
}

std::int64_t copy_into_view(book_file file, std::int64_t offset, const char* bytes,
                            std::int64_t size) {
    view_faulted = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(in_view(file, offset), bytes, static_cast<std::size_t>(size));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return view_faulted == 0 ? size : failed_in_view(file, offset + size);
}

// route_for, with the failure noted when nothing may serve the bytes.
route serving(book_file file, std::int64_t offset, std::int64_t size, const char* doing) {
    const route way = route_for(file, offset, size);
    if (way == route::failed) {
        note_failure(std::string("the book could not be ") + doing + " any further");
    }
    return way;
}

// Every case but the common one, kept apart so that the common one stays
// small enough to be inlined into the pass.
std::int64_t read_elsewhere(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    const route way = serving(file, offset, size, "read");
    return way == route::failed       ? -1
           : way == route::positioned ? read_positioned(file, offset, bytes, size)
                                      : copy_from_view(file, offset, bytes, size);
}

std::int64_t write_elsewhere(book_file file, std::int64_t offset, const char* bytes,
                             std::int64_t size) {
    const route way = serving(file, offset, size, "written");
    return way == route::failed       ? -1
           : way == route::positioned ? write_positioned(file, offset, bytes, size)
                                      : copy_into_view(file, offset, bytes, size);
}

}  // namespace

std::int64_t read_at(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    return in_current_window(file, offset, size) ? copy_from_view(file, offset, bytes, size)
                                                 : read_elsewhere(file, offset, bytes, size);
}

std::int64_t write_at(book_file file, std::int64_t offset, const char* bytes, std::int64_t size) {
    return in_current_window(file, offset, size) ? copy_into_view(file, offset, bytes, size)
                                                 : write_elsewhere(file, offset, bytes, size);
}

bool close_book_file(book_file file) {
    if (file.view != nullptr) {
        unmap_window(*file.view, true);
        delete file.view;
    }
    return close_handle(file);
}

void note_failure(std::string reason) {
    failure_reason = std::move(reason);
}

std::string last_failure_reason() {
    return failure_reason;
}

void use_mapped_views(bool wanted) {
    views_wanted = wanted;
}
