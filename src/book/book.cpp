/*
 * Reads, writes and counts single records through the book_file runs, whether those come from a
 * mapped view or from positioned calls.
 */
#include "book/book.h"

#include "book/book_view.h"

book_result<std::int64_t> count_records(const book_file& book) {
    auto size = file_size(book);
    // A failure leaves -1; otherwise the size is divided down, so 45 bytes count as 2 records.
    size.value = size.failure ? -1 : size.value / record_size;
    return size;
}

book_result<book_record> read_record(book_file& book, std::int64_t index) {
    const auto run = begin_run(book, index, 1);
    if (run.failure) {
        return {{}, run.failure};
    }
    const book_record record = read_record(run.value, 0);
    // In a view, the copy may have faulted; nothing was stored.
    if (run.value.in_view) {
        if (auto failure = run_faulted(book, run.value)) {
            return {{}, failure};
        }
    }
    return {record, std::nullopt};
}

std::optional<book_failure> write_record(book_file& book, std::int64_t index,
                                         const book_record& record) {
    const auto run = begin_run(book, index, 1);
    if (run.failure) {
        return run.failure;
    }
    // Bit 0 is the page holding this record's whole 4-byte value. In a view, a mask of 0 stores
    // nothing, while positioned stores compare the value again themselves.
    const bool changes = stored_learning_value(run.value.bytes) != record.learning_value;
    return store_given_values(book, run.value, &record.learning_value, changes ? 1 : 0).failure;
}
