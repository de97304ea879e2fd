#include "update.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <new>
#include <optional>
#include <string_view>

#include "process_setup.h"
#include "usage_words.h"

namespace fs = std::filesystem;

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

const char* const nothing_changed = "; nothing was changed";
const char* const prefix_updated =
    "; records before it are updated, the rest are as they were; run again with the same "
    "thresholds to finish";

run_outcome failed(exit_status status, std::string line) {
    return {status, std::move(line)};
}

run_outcome interrupted_at(std::int64_t index, std::int64_t count) {
    return failed(exit_interrupted, "interrupted at record " + std::to_string(index) + " of " +
                                        std::to_string(count) +
                                        ": records before it are updated, the rest are as they "
                                        "were; run again with the same thresholds to finish");
}

// Another program may cut the book short during the pass. Through a view,
// the pages past the cut fault, but the rest of the page the cut is in reads
// as zeros and takes stores that never reach the file; so the size is looked
// at once more at the end, and after a failure.
std::optional<run_outcome> cut_short(book_file book, std::int64_t count, const std::string& name) {
    const auto now = count_records(book);
    if (!now || *now >= count) {
        return std::nullopt;
    }
    return failed(exit_book_failed,
                  name + ": another program cut the book short during the pass, to " +
                      std::to_string(*now) +
                      " whole records; those are updated, and nothing was written past its end");
}

run_outcome pass_over_records(book_file book, thresholds limits, const std::string& name) {
    const auto count = count_records(book);
    if (!count) {
        return failed(exit_book_failed,
                      name + ": cannot get its size: " + last_failure_reason() + nothing_changed);
    }
    for (std::int64_t index = 0; index < *count; ++index) {
        if (interruption_requested()) {
            return interrupted_at(index, *count);
        }
        const auto at_record = [index] { return " at record " + std::to_string(index) + ": "; };
        const auto as_read = read_record(book, index);
        if (!as_read) {
            const std::string reason = last_failure_reason();
            if (auto cut = cut_short(book, *count, name)) {
                return *cut;
            }
            return failed(exit_book_failed,
                          name + ": read error" + at_record() + reason + prefix_updated);
        }
        book_record updated = *as_read;
        updated.learning_value =
            learning_value_for(as_read->frequency, limits.t1, limits.t2, limits.t3);
        if (!write_record(book, index, updated)) {
            const std::string reason = last_failure_reason();
            // A positioned write can fail part way and leave the first bytes
            // of the new value in the file; the bytes as read go back over
            // them where the file still takes them.
            const bool restored = write_record(book, index, *as_read);
            return failed(exit_book_failed, name + ": write error" + at_record() + reason +
                                                (restored ? ""
                                                          : "; that record may be left half "
                                                            "written") +
                                                prefix_updated);
        }
    }
    if (auto cut = cut_short(book, *count, name)) {
        return *cut;
    }
    if (interruption_requested()) {
        return interrupted_at(*count, *count);
    }
    return {};
}

}  // namespace

run_outcome update_book(book_file book, thresholds limits, const std::string& name) {
    const run_outcome outcome = pass_over_records(book, limits, name);
    // Every record is with the system already; a close that fails reports a
    // write error it kept until now, so the book cannot count as updated.
    if (!close_book_file(book) && outcome.status == exit_updated) {
        return failed(exit_book_failed,
                      name + ": error on closing: " + last_failure_reason() +
                          "; every record was handed to the system, but not all may have reached "
                          "the book; run again with the same thresholds");
    }
    return outcome;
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
    const open_outcome book = open_book_file(book_name, book_access::read_write);
    const std::string name = book_name;
    switch (book.result) {
        case open_result::opened:
            std::set_new_handler(out_of_memory_in_the_pass);
            catch_interruptions();
            return update_book(book.file, dialogue.limits);
        case open_result::cannot_open:
            break;
        case open_result::not_regular_file:
            return failed(exit_book_failed,
                          name + ": " + book.reason + nothing_changed + "; run where the book is");
    }
    // A missing book is the usual case, and its reason reads differently on
    // each platform.
    std::error_code error;
    const fs::file_type type = fs::status(name, error).type();
    if (type == fs::file_type::not_found) {
        return failed(exit_cannot_open,
                      "no " + name + " here; run where the book is, or make one with booksample");
    }
    return failed(exit_cannot_open,
                  name + ": " + book.reason + nothing_changed + "; put that right, then run again");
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
