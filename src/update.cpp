#include "update.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <new>
#include <optional>
#include <string_view>

#include "process_setup.h"
#include "progress.h"
#include "usage_words.h"

namespace fs = std::filesystem;

std::int32_t learning_value_for(std::int32_t frequency, std::int32_t t1, std::int32_t t2,
                                std::int32_t t3) {
    // The highest level that holds wins, as tested from the top down; in
    // this form without a branch, as the frequencies of a book follow no
    // pattern a processor could guess.
    std::int32_t value = 0;
    value = frequency >= t1 ? 1 : value;
    value = frequency >= t2 ? 2 : value;
    value = frequency >= t3 ? 3 : value;
    return value;
}

namespace {

const char* const nothing_changed = "; nothing was changed";
const char* const put_right = "; put that right, then run again";
const char* const prefix_updated = "; records before it are updated; run again to finish";
const char* const not_known =
    "; which records reached the book is not known; run again with the same thresholds to "
    "finish";

run_outcome failed(exit_status status, std::string line) {
    return {status, std::move(line)};
}

run_outcome interrupted_at(std::int64_t index, std::int64_t count) {
    return failed(exit_interrupted, "interrupted at record " + std::to_string(index) + " of " +
                                        std::to_string(count) +
                                        ": records before it are updated, the rest are as they "
                                        "were; run again with the same thresholds to finish");
}

// How the pass ended, before closing: what happened, then what the book
// holds and what to do; both empty after a completed pass.
struct pass_end {
    std::string what;
    std::string holds = prefix_updated;
    std::int64_t interrupted_at = -1;  // the record it stopped at when interrupted
    std::int64_t count = 0;
};

// What the failure did to the record it hit.
std::string what_happened(const book_failure& failure) {
    const std::int64_t index = failure.offset / record_size;
    const bool in_store = failure.offset % record_size >= learning_value_offset;
    const std::string at = (in_store ? "write error at record " : "read error at record ") +
                           std::to_string(index) + ": ";
    switch (failure.kind) {
        case failure_kind::call_failed:
            return at + failure.cause + (in_store ? "; it wrote nothing" : "");
        case failure_kind::came_short:
            if (!in_store) {
                return at + "only " + std::to_string(failure.moved) +
                       " of its 20 bytes could be read";
            }
            return at + "only " + std::to_string(failure.moved) + " of its 4 bytes were written" +
                   (failure.put_back ? ", and were put back"
                                     : "; they could not be put back, so it may be half written");
        case failure_kind::faulted:
            break;
    }
    return at + (in_store ? "the system could not store it" : "the system could not read it") +
           " (an I/O error, or no space left on the device)" +
           (in_store ? "; the store wrote nothing" : "");
}

// Every record from the first to the last, a run at a time: read, rule,
// store. Then the size against the size at the start, as another program
// may have cut the book short: through a view the stores past the cut in
// its last page go nowhere, and a positioned write past it grows the book
// back, which no program can prevent.
pass_end pass_over_records(book_file& book, thresholds limits) {
    const auto size = file_size(book);
    if (size.failure) {
        return {"cannot get its size: " + size.failure->cause,
                std::string(nothing_changed) + put_right};
    }
    const std::int64_t count = size.value / record_size;
    std::int64_t index = 0;
    std::int64_t written_to = -1;  // the end of the last positioned write that moved bytes
    std::optional<book_failure> failure;
    progress_line progress = start_progress("booklearn", count, progress_unit::records);
    while (index < count && !interruption_requested()) {
        const auto begun = begin_run(book, index, count - index);
        if (begun.failure) {
            failure = begun.failure;
            break;
        }
        const record_run run = begun.value;
        for (std::int64_t i = 0; i < run.count; ++i) {
            const book_record as_read = read_record(run, i);
            store_learning_value(
                run, i, learning_value_for(as_read.frequency, limits.t1, limits.t2, limits.t3));
        }
        failure = end_run(book, run);
        if (!run.in_view) {
            const std::int64_t moved = !failure ? 4 : failure->moved;
            if (moved > 0) {
                written_to = run.first * record_size + learning_value_offset + moved;
            }
        }
        if (failure) {
            break;
        }
        index += run.count;
        show_progress(progress, index);
    }
    clear_progress(progress);
    const auto now = file_size(book);
    if (now.failure && !failure) {
        return {"cannot get its size after the pass: " + now.failure->cause +
                    ", so a cut by another program cannot be ruled out",
                "; run again with the same thresholds to finish"};
    }
    if (!now.failure && now.value < size.value) {
        const std::int64_t whole = now.value / record_size;
        if (now.value == written_to) {
            return {"another program cut it short during the pass, and the write of record " +
                        std::to_string((written_to - 1) / record_size) +
                        " may have gone past the cut, leaving " + std::to_string(now.value) +
                        " bytes",
                    "; any bytes between the cut and that record are zeros"};
        }
        if (!failure || failure->offset / record_size >= whole) {
            return {"another program cut it short during the pass, to " + std::to_string(whole) +
                        " whole records",
                    "; those are updated, and nothing was written past its end"};
        }
    }
    if (failure) {
        return {what_happened(*failure)};
    }
    if (interruption_requested()) {
        return {{}, {}, index, count};
    }
    return {{}, {}};
}

}  // namespace

run_outcome update_book(book_file book, thresholds limits, const std::string& name) {
    const pass_end end = pass_over_records(book, limits);
    // A close that fails reports a write the system kept until now: which
    // records it held is not known, so the book cannot count as updated.
    if (const auto closed = close_book_file(book)) {
        const std::string on_closing = "error on closing: " + closed->cause;
        return failed(exit_book_failed,
                      name + ": " + (end.what.empty() ? on_closing : end.what + "; " + on_closing) +
                          not_known);
    }
    if (end.interrupted_at >= 0) {
        return interrupted_at(end.interrupted_at, end.count);
    }
    if (end.what.empty()) {
        return {};
    }
    return failed(exit_book_failed, name + ": " + end.what + end.holds);
}

namespace {

// Out of memory, operator new calls one of these instead of throwing, as a
// throw may itself need memory that is not there. The line is written
// without allocating.
[[noreturn]] void end_out_of_memory(const char* line) {
    // The prompts first, where both streams go to one place.
    std::fflush(stdout);
    std::fputs(line, stderr);
    std::_Exit(exit_book_failed);
}

void out_of_memory_before_the_pass() {
    end_out_of_memory(
        "booklearn: out of memory; nothing was changed; free some memory, then run again\n");
}

void out_of_memory_in_the_pass() {
    end_out_of_memory(
        "booklearn: out of memory during the pass; records before the one in hand are updated, "
        "the rest are as they were; free some memory, then run again with the same thresholds\n");
}

}  // namespace

void end_runs_out_of_memory_with_a_line() {
    std::set_new_handler(out_of_memory_before_the_pass);
}

run_outcome run_booklearn(std::istream& in, std::ostream& out) {
    const dialogue_result dialogue = ask_thresholds(in, out);
    if (dialogue.stop != input_stop::none) {
        return failed(exit_no_thresholds, why_no_thresholds(dialogue));
    }
    open_outcome book = open_book_file(book_name, book_access::read_write);
    const std::string name = book_name;
    switch (book.result) {
        case open_result::opened:
            std::set_new_handler(out_of_memory_in_the_pass);
            catch_interruptions();
            return update_book(std::move(book.file), dialogue.limits);
        case open_result::cannot_open:
        case open_result::not_regular_file:
            break;
    }
    if (book.result == open_result::not_regular_file) {
        // No book is there, unless what failed was a check of the file.
        return failed(
            exit_book_failed,
            name + ": " + book.reason + nothing_changed +
                (book.reason == not_a_regular_file ? "; run where the book is" : put_right));
    }
    // A missing book is the usual case, and its reason reads differently on
    // each platform.
    std::error_code error;
    if (fs::status(name, error).type() == fs::file_type::not_found) {
        return failed(exit_cannot_open,
                      "no " + name + " here; run where the book is, or make one with booksample");
    }
    return failed(exit_cannot_open, name + ": " + book.reason + nothing_changed + put_right);
}

command_line read_command_line(int argc, const char* const* argv) {
    if (argc <= 1) {
        return {};
    }
    if (argc == 2 && is_help_argument(argv[1])) {
        return {command::help, {}};
    }
    if (argc == 2 && is_version_argument(argv[1])) {
        return {command::version, {}};
    }
    return {command::wrong,
            std::string("takes no arguments; run it where the book ") + book_name + " is"};
}

std::string booklearn_usage() {
    return std::string(
               "usage: booklearn\n"
               "Gives every record of the book booknewformat358.bin in the current directory\n"
               "the learning value 0, 1, 2 or 3 that its frequency earns, in place. The book\n"
               "is always that file in the current directory; no argument changes it.\n"
               "\n"
               "It asks for three thresholds, the least frequency for learning value 1, 2\n"
               "and 3. Answer each with a whole number on a line of its own, greater than 0\n"
               "for the first and greater than the answer before for the next two; other\n"
               "answers are dropped without a word.\n") +
           answers_given_ahead +
           "\n"
           "Exit status:\n"
           "  0  every record was updated\n"
           "  1  the book cannot be opened for reading and writing; nothing was changed\n"
           "  2  the input ended before three thresholds, or it is not text, or an\n"
           "     argument was given; the book was not opened\n"
           "  3  the book is not a regular file (nothing was changed), or reading or\n"
           "     writing it failed, or memory ran out: the records before the failing\n"
           "     one are updated, the rest are as they were; run again with the same\n"
           "     thresholds\n"
           "A failure is explained in one line on standard error.\n"
           "\n"
           "bookinfo shows a book and previews thresholds; booksample makes a book to try.\n"
           "booklearn --version shows the version.\n";
}
