// The update pass: every whole record gets the learning value its frequency
// earns, and the one line that tells a person what went wrong.
#pragma once

#include <cstdint>
#include <string>

#include "book/book.h"
#include "book/rule.h"
#include "console/program.h"

// The process exit status.
enum exit_status : int {
    exit_updated = exit_done,  // the pass ran over every whole record
    exit_cannot_open = 1,      // the book cannot be opened for reading and writing
    // The input ended before three thresholds or could not be read, a wrong
    // argument, or the usage or version could not be written.
    exit_no_thresholds = exit_wrong_usage,
    exit_book_failed = 3,  // the book is no regular file, or an operation on it failed
    // Interrupted during the pass (Ctrl+C, a signal): the program then ends
    // as the interruption would, so this is the status only where it cannot.
    exit_interrupted = 130,
};

// The endings of the lines that say nothing was changed, and what to do.
inline constexpr const char* nothing_changed = "; nothing was changed";
inline constexpr const char* fix_it = "; fix that and run again";

// How a run ended: the status, and for a failure one line for the console
// (without the program's name) that says what happened, what the book holds
// now and what to do. Empty after a completed pass, which gives its counts.
struct run_outcome {
    exit_status status = exit_updated;
    std::string failure;
    std::int64_t records = 0;  // after a completed pass: the whole records updated
    std::int64_t changed = 0;  // and those of them whose learning value changed
};

// Rewrites the learning value of every whole record of the opened book, from
// the first to the last, and closes it. Stops at the first failed operation,
// or at the next run of records once an interruption has been caught: the
// records before it are updated, the one in hand and those after are as they
// were. `name` is the book's name in the failure line. Status 0 means every
// record was handed to the system, which writes it to the disk in its own
// time.
run_outcome update_book(book_file book, thresholds limits, const std::string& name = book_name);
