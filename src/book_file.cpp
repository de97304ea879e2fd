#include "book_file.h"

#include <algorithm>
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
        // Left set only by a fault in a view that is gone: this one is new.
        view_faulted = 0;
    }
    return route::view;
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

// route_for, with the failure noted when nothing may serve the bytes.
route serving(book_file file, std::int64_t offset, std::int64_t size, const char* doing) {
    const route way = route_for(file, offset, size);
    if (way == route::failed) {
        note_failure(std::string("the book could not be ") + doing + " any further");
    }
    return way;
}

}  // namespace

std::int64_t failed_in_view(book_file file, std::int64_t end) {
    note_failure(fault_reason(file, end));
    return -1;
}

// Once route_for has mapped the window that holds the bytes, read_at and
// write_at serve them from it.
std::int64_t read_elsewhere(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    const route way = serving(file, offset, size, "read");
    return way == route::view         ? read_at(file, offset, bytes, size)
           : way == route::positioned ? read_positioned(file, offset, bytes, size)
                                      : -1;
}

std::int64_t write_elsewhere(book_file file, std::int64_t offset, const char* bytes,
                             std::int64_t size) {
    const route way = serving(file, offset, size, "written");
    return way == route::view         ? write_at(file, offset, bytes, size)
           : way == route::positioned ? write_positioned(file, offset, bytes, size)
                                      : -1;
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
