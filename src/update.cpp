#include "update.h"

#include <istream>

std::int32_t learning_value_for(std::int32_t frequency, std::int32_t t1, std::int32_t t2,
                                std::int32_t t3) {
    if (frequency >= t3) {
        return 3;
    }
    if (frequency >= t2) {
        return 2;
    }
    if (frequency >= t1) {
        return 1;
    }
    return 0;
}

namespace {

exit_status pass_over_records(book_file book, thresholds limits) {
    const auto count = count_records(book);
    if (!count) {
        return exit_book_failed;
    }
    for (std::int64_t index = 0; index < *count; ++index) {
        const auto as_read = read_record(book, index);
        if (!as_read) {
            return exit_book_failed;
        }
        book_record updated = *as_read;
        updated.learning_value =
            learning_value_for(as_read->frequency, limits.t1, limits.t2, limits.t3);
        if (!write_record(book, index, updated)) {
            // A write can fail part way and leave the first bytes of the new
            // record in the file; the bytes as read go back over them where
            // the file still takes them.
            write_record(book, index, *as_read);
            return exit_book_failed;
        }
    }
    return exit_updated;
}

}  // namespace

exit_status update_book(book_file book, thresholds limits) {
    const exit_status status = pass_over_records(book, limits);
    // Every record is with the system already; a close that fails reports a
    // write error it kept until now, so the book cannot count as updated.
    if (!close_book_file(book)) {
        return exit_book_failed;
    }
    return status;
}

exit_status run_booklearn(std::istream& in, std::ostream& out) {
    const auto limits = ask_thresholds(in, out);
    if (!limits) {
        return exit_no_thresholds;
    }
    const open_outcome book = open_book_file(book_name, book_access::read_write);
    switch (book.result) {
        case open_result::opened:
            return update_book(book.file, *limits);
        case open_result::cannot_open:
            return exit_cannot_open;
        case open_result::not_regular_file:
            return exit_book_failed;
    }
    return exit_book_failed;
}
