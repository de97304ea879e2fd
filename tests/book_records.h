// For the tests: a book's records one at a time, through the same runs and
// stores as the pass.
#pragma once

#include <cstdint>
#include <optional>

#include "book.h"

// The number of whole records, from the size of the file; a remainder under
// 20 bytes does not count. -1 with the failure where the size cannot be had.
book_result<std::int64_t> count_records(const book_file& book);

// Record `index` by value, from a run of it alone. Past the end of the file
// a failure, but in a view within the file's last page, which reads as zeros.
book_result<book_record> read_record(book_file& book, std::int64_t index);

// Writes record `index` back: of its 20 bytes, only the learning value
// (bytes 16-19) can differ from what is stored, and only they are written,
// where they differ. The bytes are with the operating system when it returns.
std::optional<book_failure> write_record(book_file& book, std::int64_t index,
                                         const book_record& record);
