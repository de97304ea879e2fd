// The update pass: every whole record gets the learning value its frequency
// earns. And the program's run: the dialogue, the pass, and the one line
// that tells a person at the console what went wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <string_view>

#include "book/book.h"
#include "book/rule.h"
#include "booklearn/dialogue.h"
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

// How a run ended: the status, and for a failure one line for the console
// (without the program's name) that says what happened, what the book holds
// now and what to do. Empty after a completed pass, which gives its counts.
struct run_outcome {
    exit_status status = exit_updated;
    std::string failure;
    std::int64_t records = 0;  // after a completed pass: the whole records updated
    std::int64_t changed = 0;  // and those of them whose learning value changed, if counted
};

// Rewrites the learning value of every whole record of the opened book, from
// the first to the last, and closes it. Stops at the first failed operation,
// or at the next run of records once an interruption has been caught: the
// records before it are updated, the one in hand and those after are as they
// were. `name` is the book's name in the failure line. Status 0 means every
// record was handed to the system, which writes it to the disk in its own
// time. `count_changes` has the outcome count the records whose value
// changed; otherwise `changed` is 0.
run_outcome update_book(book_file book, thresholds limits, bool count_changes = false,
                        const std::string& name = book_name);

// From here on, running out of memory ends the process with exit_book_failed
// and one line on standard error, never an abort. Until run_booklearn opens
// the book, the line says nothing was changed.
void end_runs_out_of_memory_with_a_line();

// The dialogue on `in` and `out`, then the pass over the book in the current
// directory, with interruptions caught from the moment the book is open. Once
// the book is open, the out-of-memory line says what the pass leaves in it.
// `in_file`, when given, is the C stream that `in` reads: a failed read from
// it is then told from the end of the input. `notes`, when given, means a
// person is typing the answers: the book is looked at before the first
// question, and each answer is answered there as the dialogue says.
run_outcome run_booklearn(std::istream& in, std::ostream& out, std::FILE* in_file = nullptr,
                          std::ostream* notes = nullptr);
