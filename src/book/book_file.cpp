#include "book/book_file.h"

#include <algorithm>
#include <array>
#include <bit>

#include "book/book.h"
#include "book/book_view.h"

namespace {

// The one size to tune: large enough that mapping is rare next to the
// records a window holds, small enough that memory stays low (each window is
// mapped twice, see book_file_linux.cpp). Windows sit at multiples of it, so
// that each holds whole 2 MiB blocks of the page cache:
// a window that splits one makes the system set up each of its pages alone,
// which costs more than the pass (a book read in cold is cached in such
// blocks). Each is mapped a little longer, for the record that crosses its
// end.
constexpr std::int64_t window_bytes = std::int64_t{2} << 20;

// Positioned blocks: as many records as one store takes, so that each block
// is read with one call and written with at most one.
constexpr std::int64_t block_records = store_chunk_records;

// The unit of the changed-page mask. Where the system's pages are larger,
// each holds whole units, and is made writable only where one of them is.
constexpr std::int64_t store_page = 4096;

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

book_failure faulted_at(const book_file& file, const book_view& view) {
    book_failure failure{failure_kind::faulted, "the system could not read or store the page",
                         view.fault.load()};
    failure.in_store = view.fault_in_store.load();
    failure.no_space = no_space_left(file);
    return failure;
}

// Up to `most` records from `first` with one read. A read that fails part
// way returns what came before the failure; one that fails outright is made
// again for half as many records, so that the pass still reaches the record
// the failure is in. A read that stops inside the first record may have
// stopped at a page that cannot be read (a file system that caches pages
// does so): the rest of the record is asked for until it comes, fails with
// the system's reason, or the file ends, the one short read.
book_result<record_run> positioned_run(book_file& file, std::int64_t first, std::int64_t most) {
    std::int64_t count = std::min(most, block_records);
    file.block.resize(static_cast<std::size_t>(count * record_size));
    const std::int64_t offset = first * record_size;
    for (;;) {
        const auto read = read_at(file, offset, file.block.data(), count * record_size);
        if (read.failure && count >= 2) {
            count /= 2;
            continue;
        }
        // A record whose read failed is read once more, as the rest of it.
        std::int64_t got = read.failure ? 0 : read.value;
        if (got < record_size) {
            const auto rest =
                read_fully(file, offset + got, file.block.data() + got, record_size - got);
            if (rest.failure) {
                return {{}, rest.failure};
            }
            got += rest.value;
            if (got < record_size) {
                return {{}, book_failure{failure_kind::came_short, {}, offset, got}};
            }
        }
        return {{file.block.data(), first, got / record_size, false}, std::nullopt};
    }
}

}  // namespace

book_result<std::int64_t> read_fully(const book_file& file, std::int64_t offset, char* bytes,
                                     std::int64_t size) {
    std::int64_t got = 0;
    while (got < size) {
        const auto read = read_at(file, offset + got, bytes + got, size - got);
        if (read.failure) {
            return read;
        }
        if (read.value == 0) {
            break;
        }
        got += read.value;
    }
    return {got, std::nullopt};
}

namespace {

// Writes `size` bytes as read back over a learning value that a short write
// left part written: true when every one of them is back.
bool put_back(const book_file& file, std::int64_t offset, const char* as_read, std::int64_t size) {
    while (size > 0) {
        const auto written = write_at(file, offset, as_read, size);
        if (written.failure || written.value <= 0) {
            return false;
        }
        offset += written.value;
        as_read += written.value;
        size -= written.value;
    }
    return true;
}

// Record i of a run, at `record`, gets value_of(i, record).
template <typename value_source>
store_result store_positioned(book_file& file, const record_run& run, value_source value_of) {
    const char* records = run.bytes;
    const std::int64_t count = run.count;
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t changed = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const char* record = records + i * record_size;
        if (value_of(i, record) != stored_learning_value(record)) {
            first = first < 0 ? i : first;
            last = i;
            ++changed;
        }
    }
    if (first < 0) {
        return {count, 0, std::nullopt};
    }
    // From the first changed value to the last, the bytes between as read.
    const char* span = records + first * record_size + learning_value_offset;
    const std::int64_t span_size = (last - first) * record_size + 4;
    file.changed.assign(span, span + span_size);
    for (std::int64_t i = first; i <= last; ++i) {
        store_le32(file.changed.data() + (i - first) * record_size,
                   value_of(i, records + i * record_size));
    }
    const std::int64_t offset = (run.first + first) * record_size + learning_value_offset;
    const auto written = write_at(file, offset, file.changed.data(), span_size);
    if (written.failure) {
        book_failure failure = *written.failure;
        failure.in_store = true;
        return {first, 0, failure};
    }
    if (written.value > 0) {
        file.written_to = offset + written.value;
    }
    if (written.value == span_size) {
        return {count, changed, std::nullopt};
    }
    // The records before where it stopped are whole; of the one it stopped
    // in, a learning value left part written is put back as read.
    const std::int64_t stop = offset + written.value;
    const std::int64_t stopped_in = stop / record_size;
    const std::int64_t value_start = stopped_in * record_size + learning_value_offset;
    book_failure failure{
        failure_kind::came_short, {}, stop, std::max<std::int64_t>(0, stop - value_start)};
    failure.in_store = true;
    const char* as_read = run.bytes + (value_start - run.first * record_size);
    failure.put_back = put_back(file, value_start, as_read, failure.moved);
    return {stopped_in - run.first, 0, failure};
}

// Only the pages with changes are made writable, in one call for each
// stretch of them, then stored into. A failed read of the run (the window is
// then zero memory of ours, and `changed_pages` is worth nothing) stores
// nothing; a failed access ends the stores at its page.
template <typename value_source>
store_result store_in_view(book_file& file, const record_run& run, value_source value_of,
                           std::uint64_t changed_pages) {
    book_view& view = *file.view;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (view.fault.load(std::memory_order_relaxed) >= 0) {
        return {0, 0, faulted_at(file, view)};
    }
    const std::int64_t start = run.first * record_size + learning_value_offset;
    const std::int64_t first_page = start / store_page;
    char* const stores = view.stores + (start - view.offset);
    char* const page_zero = view.stores + (first_page * store_page - view.offset);
    for (std::uint64_t rest = changed_pages; rest != 0;) {
        const int begin = std::countr_zero(rest);
        const int end = begin + std::countr_one(rest >> begin);
        ready_stores(view, page_zero + begin * store_page, (end - begin) * store_page);
        rest = end >= 64 ? 0 : rest & (~std::uint64_t{0} << end);
    }
    // A page of changes stored whole, every value in it: those that hold
    // already get the bytes they have. Each value is worked out as its
    // record is read, so a page's lines come from memory once, for both.
    // Pages in order, whatever the compiler would make of the loop within
    // one: a page whose stores fault has none of them in the book, and every
    // page before it has all of them.
    std::int64_t changed = 0;
    for (std::uint64_t rest = changed_pages; rest != 0; rest &= rest - 1) {
        const int page = std::countr_zero(rest);
        const std::int64_t end = first_in_page(run, page + 1);
        for (std::int64_t i = first_in_page(run, page); i < end; ++i) {
            const char* record = run.bytes + i * record_size;
            ask_for_line_ahead(record);
            const std::int32_t value = value_of(i, record);
            changed += value != stored_learning_value(record);
            store_le32(stores + i * record_size, value);
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    if (view.fault.load(std::memory_order_relaxed) >= 0) {
        // Named by the first record whose value lies in the page that
        // faulted: a store's, or a read's, whose record may have its value in
        // the page after, so that fewer records count as updated, never more.
        book_failure failure = faulted_at(file, view);
        const std::int64_t first =
            first_in_page(run, static_cast<int>(failure.offset / store_page - first_page));
        failure.offset = (run.first + first) * record_size + learning_value_offset;
        return {first, 0, failure};
    }
    return {run.count, changed, std::nullopt};
}

// Either path, with each record's value from `value_of`.
template <typename value_source>
store_result store_values(book_file& file, const record_run& run, value_source value_of,
                          std::uint64_t changed_pages) {
    if (run.in_view && file.view != nullptr) {
        return store_in_view(file, run, value_of, changed_pages);
    }
    return store_positioned(file, run, value_of);
}

}  // namespace

bool take_fault(const void* address, bool storing) {
    const auto* at = static_cast<const char*>(address);
    for (const auto& slot : open_views) {
        book_view* view = slot.load();
        if (view == nullptr || view->base == nullptr) {
            continue;
        }
        const char* mapped = nullptr;
        if (at >= view->base && at < view->base + view->length) {
            mapped = view->base;
        } else if (at >= view->stores && at < view->stores + view->length) {
            mapped = view->stores;
            storing = true;
        } else {
            continue;
        }
        if (!replace_window(*view)) {
            return false;
        }
        std::int64_t none = -1;
        if (view->fault.compare_exchange_strong(none, view->offset + (at - mapped))) {
            view->fault_in_store.store(storing);
        }
        return true;
    }
    return false;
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
        block = std::move(other.block);
        changed = std::move(other.changed);
        written_to = other.written_to;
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

open_outcome open_book_file(const char* path, book_access access) {
    looked_at_path looked = look_at_path(path);
    if (looked.refused) {
        return std::move(*looked.refused);
    }
    open_outcome outcome = open_looked_at(std::move(looked.look), access);
    if (outcome.result == open_result::opened && access == book_access::read_write &&
        on_local_storage(outcome.file) && catching_faults()) {
        auto* view = new book_view;
        if (enlist(view)) {
            outcome.file.view = view;
        } else {
            delete view;
        }
    }
    return outcome;
}

book_look::book_look(book_look&& other) noexcept {
    *this = std::move(other);
}

book_look& book_look::operator=(book_look&& other) noexcept {
    if (this != &other) {
        if (handle != -1) {
            (void)close_handle(handle);
        }
        path = std::move(other.path);
        handle = other.handle;
        device = other.device;
        inode = other.inode;
        link = other.link;
        other.handle = -1;
    }
    return *this;
}

book_look::~book_look() {
    if (handle != -1) {
        (void)close_handle(handle);
    }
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
        return positioned_run(file, first, most);
    }
    const std::int64_t start = first * record_size;
    // A window that faulted is zero memory of ours now: mapped afresh.
    if (view->base == nullptr || view->fault.load() >= 0 || start < view->offset ||
        start + record_size > view->offset + view->length) {
        const std::int64_t end = (first + most) * record_size;
        const std::int64_t offset = start - start % window_bytes;
        const std::int64_t length = std::min(window_bytes + view_granularity(), end - offset);
        if (auto unmapped = unmap_window(*view)) {
            return {{}, unmapped};
        }
        view->fault = -1;
        view->fault_in_store = false;
        view->replaced = false;
        view->offset = offset;
        view->length = length;
        if (!map_window(file, *view, offset, length)) {
            // No view to be had here (no memory for it, say): positioned calls.
            if (auto dropped = drop_view(file)) {
                return {{}, dropped};
            }
            return positioned_run(file, first, most);
        }
        ready_window(*view);
    }
    const std::int64_t held = (view->offset + view->length - start) / record_size;
    return {{view->base + (start - view->offset), first, std::min(most, held), true}, std::nullopt};
}

std::optional<book_failure> run_faulted(book_file& file, const record_run& run) {
    if (!run.in_view || file.view == nullptr) {
        return std::nullopt;
    }
    // The reads of the run come before the look at the cell.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (file.view->fault.load(std::memory_order_relaxed) >= 0) {
        return faulted_at(file, *file.view);
    }
    return std::nullopt;
}

record_run part_of(const record_run& run, std::int64_t from, std::int64_t count) {
    return {run.bytes + from * record_size, run.first + from, count, run.in_view};
}

std::int64_t first_in_page(const record_run& run, int page) {
    const std::int64_t start = run.first * record_size + learning_value_offset;
    const std::int64_t at = (start / store_page + page) * store_page;
    return at <= start ? 0 : std::min(run.count, (at - start + record_size - 1) / record_size);
}

store_result store_learning_values(book_file& file, const record_run& run, thresholds limits,
                                   std::uint64_t changed_pages) {
    return store_values(
        file, run,
        [limits](std::int64_t, const char* record) {
            return learning_value_for(stored_frequency(record), limits.t1, limits.t2, limits.t3);
        },
        changed_pages);
}

store_result store_given_values(book_file& file, const record_run& run, const std::int32_t* values,
                                std::uint64_t changed_pages) {
    return store_values(
        file, run, [values](std::int64_t i, const char*) { return values[i]; }, changed_pages);
}

std::optional<book_failure> use_positioned_calls(book_file& file) {
    return drop_view(file);
}
