#include "book_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "book.h"
#include "book_view.h"

namespace {

// The one size to tune: large enough that mapping is rare next to the
// records a window holds, small enough that memory stays low. Windows sit at
// multiples of it, so that each holds whole 2 MiB blocks of the page cache:
// a window that splits one makes the system set up each of its pages alone,
// which costs more than the pass (a book read in cold is cached in such
// blocks). Each is mapped a little longer, for the record that crosses its
// end. Read-ahead advice on top was measured to slow the pass: the system's
// own, for a window made writable in one call, is enough.
constexpr std::int64_t window_bytes = std::int64_t{4} << 20;

bool views_wanted = true;

// The views of the books open now, for the fault handlers: each fault is
// put in the cell of the book whose window it hit.
std::array<std::atomic<book_view*>, 8> open_views{};

bool enlist(book_view* view) {
    for (auto& slot : open_views) {
        book_view* empty = nullptr;
        if (slot.compare_exchange_strong(empty, view)) {
            return true;
        }
    }
    return false;
}

void strike(book_view* view) {
    for (auto& slot : open_views) {
        book_view* listed = view;
        slot.compare_exchange_strong(listed, nullptr);
    }
}

// Gives up the view, unmapped, so that positioned calls carry on.
std::optional<book_failure> drop_view(book_file& file) {
    book_view* view = file.view;
    if (view == nullptr) {
        return std::nullopt;
    }
    auto failure = unmap_window(*view);
    strike(view);
    if (auto released = release_view(*view); released && !failure) {
        failure = released;
    }
    delete view;
    file.view = nullptr;
    return failure;
}

book_failure faulted_at(const book_view& view) {
    const auto address = view.fault.load();
    return {failure_kind::faulted, "the system could not read or store the page",
            view.offset +
                static_cast<std::int64_t>(address - reinterpret_cast<std::uintptr_t>(view.base)),
            0, false};
}

book_result<record_run> positioned_run(book_file& file, std::int64_t first) {
    const std::int64_t offset = first * record_size;
    const auto read = read_at(file, offset, file.record, record_size);
    if (read.failure) {
        return {{}, read.failure};
    }
    if (read.value != record_size) {
        return {{}, book_failure{failure_kind::came_short, {}, offset, read.value, false}};
    }
    std::copy_n(file.record + learning_value_offset, 4, file.as_read);
    return {{file.record, first, 1, false}, std::nullopt};
}

}  // namespace

book_view* view_holding(const void* address) {
    const auto* at = static_cast<const char*>(address);
    for (const auto& slot : open_views) {
        book_view* view = slot.load();
        if (view != nullptr && view->base != nullptr && at >= view->base &&
            at < view->base + view->length) {
            return view;
        }
    }
    return nullptr;
}

book_file::book_file(book_file&& other) noexcept {
    *this = std::move(other);
}

book_file& book_file::operator=(book_file&& other) noexcept {
    if (this != &other) {
        if (handle != -1) {
            (void)close_book_file(*this);
        }
        handle = other.handle;
        view = other.view;
        std::copy_n(other.record, sizeof record, record);
        std::copy_n(other.as_read, sizeof as_read, as_read);
        other.handle = -1;
        other.view = nullptr;
    }
    return *this;
}

book_file::~book_file() {
    if (handle != -1) {
        (void)close_book_file(*this);
    }
}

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
            return {open_result::not_regular_file, {}, not_a_regular_file};
        default:
            // Regular, or not looked at (no permission): the open decides.
            break;
    }
    if (between_look_and_open != nullptr) {
        between_look_and_open(path);
    }
    open_outcome outcome = open_regular_file(path, access);
    if (outcome.result == open_result::opened && access == book_access::read_write &&
        views_wanted && on_local_storage(outcome.file) && catching_faults()) {
        auto* view = new book_view;
        if (enlist(view)) {
            outcome.file.view = view;
        } else {
            delete view;
        }
    }
    return outcome;
}

std::optional<book_failure> close_book_file(book_file& file) {
    auto failure = drop_view(file);
    if (file.handle != -1) {
        auto closed = close_handle(file.handle);
        file.handle = -1;
        if (closed && !failure) {
            failure = closed;
        }
    }
    return failure;
}

book_result<record_run> begin_run(book_file& file, std::int64_t first, std::int64_t most) {
    book_view* view = file.view;
    if (view == nullptr) {
        return positioned_run(file, first);
    }
    const std::int64_t start = first * record_size;
    if (view->base == nullptr || start < view->offset ||
        start + record_size > view->offset + view->length) {
        const std::int64_t end = (first + most) * record_size;
        const std::int64_t offset = start - start % window_bytes;
        const std::int64_t length = std::min(window_bytes + view_granularity(), end - offset);
        auto unmapped = unmap_window(*view);
        if (unmapped) {
            return {{}, unmapped};
        }
        char* base = map_window(file, *view, offset, length);
        if (base == nullptr) {
            // No view to be had here (no memory for it, say): positioned calls.
            if (auto dropped = drop_view(file)) {
                return {{}, dropped};
            }
            return positioned_run(file, first);
        }
        view->offset = offset;
        view->length = length;
        view->fault = 0;
        view->replaced = false;
        view->base = base;
        ready_window(*view);
    }
    const std::int64_t held = (view->offset + view->length - start) / record_size;
    return {{view->base + (start - view->offset), first, std::min(most, held), true}, std::nullopt};
}

std::optional<book_failure> end_run(book_file& file, const record_run& run) {
    if (run.in_view) {
        // The stores of the run come before the look at the cell.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (file.view != nullptr && file.view->fault.load(std::memory_order_relaxed) != 0) {
            return faulted_at(*file.view);
        }
        return std::nullopt;
    }
    const std::int64_t offset = run.first * record_size + learning_value_offset;
    const auto written = write_at(file, offset, run.bytes + learning_value_offset, 4);
    if (written.failure) {
        return written.failure;
    }
    if (written.value == 4) {
        return std::nullopt;
    }
    book_failure failure{failure_kind::came_short, {}, offset, written.value, false};
    const auto again = write_at(file, offset, file.as_read, 4);
    failure.put_back = !again.failure && again.value == 4;
    return failure;
}

void use_mapped_views(bool wanted) {
    views_wanted = wanted;
}
