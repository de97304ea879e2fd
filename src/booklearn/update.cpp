#include "booklearn/update.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <new>
#include <optional>
#include <string_view>

#include "console/process_setup.h"
#include "console/program.h"
#include "console/progress.h"

namespace fs = std::filesystem;

namespace {

// All ones where `frequency` >= `threshold`, else all zeros: by arithmetic,
// which no compiler turns into a branch.
std::int32_t mask_at_least(std::int32_t frequency, std::int32_t threshold) {
    return static_cast<std::int32_t>(~((static_cast<std::int64_t>(frequency) - threshold) >> 63));
}

}  // namespace

std::int32_t learning_value_for(std::int32_t frequency, std::int32_t t1, std::int32_t t2,
                                std::int32_t t3) {
    // The highest level that holds wins, as tested from the top down; each
    // level taken by a mask, without a branch: the frequencies of a book
    // follow no pattern a processor could guess, and a wrong guess on a
    // record still on its way from memory stalls the loads behind it.
    std::int32_t value = 0;
    value ^= (value ^ 1) & mask_at_least(frequency, t1);
    value ^= (value ^ 2) & mask_at_least(frequency, t2);
    value ^= (value ^ 3) & mask_at_least(frequency, t3);
    return value;
}

namespace {

const char* const nothing_changed = "; nothing was changed";
const char* const fix_it = "; fix that and run again";
const char* const run_again = "; run again";

run_outcome failed(exit_status status, std::string line) {
    return {status, std::move(line)};
}

// The records before `index` are updated, the rest are as they were.
run_outcome interrupted_at(std::int64_t index, std::int64_t count) {
    if (index == count) {
        // Caught during the last run of records: none is left to do.
        return failed(exit_interrupted,
                      "interrupted at the end of the pass; every record is updated");
    }
    return failed(exit_interrupted, "interrupted; " + std::to_string(index) + " of " +
                                        std::to_string(count) +
                                        " records updated; run again with the same thresholds");
}

// How the pass ended, before closing: how many records at the front are
// updated (-1 where that is not the point), what happened, and what to do;
// `what` is empty after a completed pass.
struct pass_end {
    std::int64_t updated = -1;
    std::string what;
    std::string to_do = run_again;
    std::int64_t interrupted_at = -1;  // the record it stopped at when interrupted
    std::int64_t count = 0;
    std::int64_t changed = 0;  // records whose learning value changed, after a completed pass
};

// What the failure was, in a few words; the line says before it how many
// records are updated, so the record it hit is the next one.
std::string what_happened(const book_failure& failure) {
    const char* const doing = failure.in_store ? "write error" : "read error";
    if (failure.no_space) {
        return "no space left";
    }
    switch (failure.kind) {
        case failure_kind::call_failed:
            return std::string(doing) + ": " + failure.cause;
        case failure_kind::came_short:
            if (!failure.in_store) {
                return "short read (" + std::to_string(failure.moved) + " of its 20 bytes)";
            }
            if (failure.moved == 0 || failure.put_back) {
                return "short write, undone";
            }
            return "short write: record " + std::to_string(failure.offset / record_size) +
                   " may be half written";
        case failure_kind::faulted:
            break;
    }
    return std::string(doing) + " (an I/O error)";
}

// What grade found in a chunk: bit k set where its page k holds a value
// that changes, and how many values change.
struct graded_chunk {
    std::uint64_t changed_pages = 0;
    std::int64_t changed_records = 0;
};

// Gives `values` the learning value of each record of `chunk`, and finds
// which change. One loop over the records for both, reading only: each is
// read once. Counting the changed records costs a fifth more instructions a
// record, so it is done only where the count is shown.
template <bool counting>
graded_chunk grade(const record_run& chunk, thresholds limits, std::int32_t* values) {
    graded_chunk graded;
    for (int page = 0;; ++page) {
        const std::int64_t from = first_in_page(chunk, page);
        if (from >= chunk.count) {
            return graded;
        }
        const std::int64_t to = first_in_page(chunk, page + 1);
        std::uint32_t differs = 0;
        std::int64_t changes = 0;
        for (std::int64_t i = from; i < to; ++i) {
            const char* record = chunk.bytes + i * record_size;
            const std::int32_t value =
                learning_value_for(stored_frequency(record), limits.t1, limits.t2, limits.t3);
            values[i] = value;
            const std::int32_t old = stored_learning_value(record);
            differs |= static_cast<std::uint32_t>(value ^ old);
            if constexpr (counting) {
                changes += value != old;
            }
        }
        graded.changed_pages |= std::uint64_t{differs != 0} << page;
        graded.changed_records += changes;
    }
}

// Every record from the first to the last, a run at a time, and within it a
// chunk at a time: the rule over the chunk, reading only, then its changed
// values stored. A chunk whose reads failed stores nothing: the records
// before the one they failed at get a run of their own, and the next run
// meets the failure again, at its record. Then the size against the size at
// the start, as another program may have cut the book short: through a view
// the stores past the cut go nowhere, and a positioned write past it grows
// the book back, which no program can prevent.
pass_end pass_over_records(book_file& book, thresholds limits, bool count_changes) {
    const auto size = file_size(book);
    if (size.failure) {
        return {-1, "cannot get its size: " + size.failure->cause,
                std::string(nothing_changed) + fix_it};
    }
    const std::int64_t count = size.value / record_size;
    std::int64_t index = 0;
    std::int64_t reachable = count;  // where the reads failed last, until the run before it is done
    std::optional<book_failure> failure;
    std::int64_t changed = 0;
    // On the stack: the pass itself never runs out of memory.
    std::array<std::int32_t, store_chunk_records> chunk_values;
    std::int32_t* const values = chunk_values.data();
    progress_line progress = start_progress("booklearn", count, progress_unit::records);
    while (index < count && !interruption_requested()) {
        const auto begun = begin_run(book, index, reachable - index);
        if (begun.failure) {
            failure = begun.failure;
            break;
        }
        const record_run run = begun.value;
        std::int64_t done = 0;
        while (done < run.count && !failure) {
            const record_run chunk =
                part_of(run, done, std::min(run.count - done, store_chunk_records));
            const graded_chunk graded = count_changes ? grade<true>(chunk, limits, values)
                                                      : grade<false>(chunk, limits, values);
            const store_result stored =
                store_learning_values(book, chunk, values, graded.changed_pages);
            done += stored.updated;
            if (!stored.failure) {
                changed += graded.changed_records;
            } else {
                const std::int64_t at = stored.failure->offset / record_size;
                if (at > run.first + done) {
                    reachable = at;
                    break;
                }
                failure = stored.failure;
            }
        }
        index = run.first + done;
        if (failure) {
            break;
        }
        if (index >= reachable) {
            reachable = count;
        }
        show_progress(progress, index);
    }
    clear_progress(progress);
    const bool interrupted = interruption_requested();
    const auto now = file_size(book);
    if (now.failure && !failure) {
        const std::string cause = now.failure->cause;
        if (interrupted) {
            return {index, "interrupted, then cannot get its size: " + cause, run_again};
        }
        return {-1, "cannot get its size after the pass: " + cause, "; run again to be sure"};
    }
    std::int64_t left = count;  // the records the book holds now
    if (!now.failure && now.value < size.value) {
        const std::int64_t whole = now.value / record_size;
        const std::string cut = "another program cut it short during the pass, ";
        if (now.value == book.written_to) {
            return {-1,
                    cut + "and the last write regrew it to " + std::to_string(now.value) + " bytes",
                    ""};
        }
        // Only where the pass reached the cut: an interruption or a failure
        // before it leaves records between the two as they were.
        if (index >= whole) {
            return {-1, cut + "to " + std::to_string(whole) + " records; all are updated", ""};
        }
        left = whole;
    }
    if (failure) {
        return {index, what_happened(*failure),
                failure->no_space ? ": free some, then run again" : run_again};
    }
    if (interrupted) {
        return {-1, {}, {}, index, left};
    }
    return {-1, {}, {}, -1, count, changed};
}

}  // namespace

run_outcome update_book(book_file book, thresholds limits, bool count_changes,
                        const std::string& name) {
    const pass_end end = pass_over_records(book, limits, count_changes);
    // A close that fails reports a write the system kept until now: which
    // records it held is not known, so the book cannot count as updated.
    if (const auto closed = close_book_file(book)) {
        std::string line = name + ": ";
        if (!end.what.empty()) {
            line += end.what +
                    (end.updated >= 0 ? " at record " + std::to_string(end.updated) : "") +
                    ", then ";
        } else if (end.interrupted_at >= 0) {
            line += "interrupted at record " + std::to_string(end.interrupted_at) + ", then ";
        }
        return failed(exit_book_failed, line + "closing failed (" + closed->cause +
                                            "): some records may not have reached it; run again");
    }
    if (end.interrupted_at >= 0) {
        return interrupted_at(end.interrupted_at, end.count);
    }
    if (end.what.empty()) {
        return {exit_updated, {}, end.count, end.changed};
    }
    const std::string updated =
        end.updated >= 0 ? "updated " + std::to_string(end.updated) + " records; " : "";
    return failed(exit_book_failed, name + ": " + updated + end.what + end.to_do);
}

namespace {

// Out of memory, operator new calls one of these instead of throwing, as a
// throw may itself need memory that is not there. The line is written
// without allocating.
void out_of_memory_before_the_pass() {
    end_out_of_memory(
        "booklearn: out of memory; nothing was changed; free some memory, then run again\n",
        exit_book_failed);
}

void out_of_memory_in_the_pass() {
    end_out_of_memory(
        "booklearn: out of memory in the pass; records before the one in hand are updated; free "
        "memory, then run again with the same thresholds\n",
        exit_book_failed);
}

}  // namespace

void end_runs_out_of_memory_with_a_line() {
    std::set_new_handler(out_of_memory_before_the_pass);
}

namespace {

// The line for a book that open_book_file did not open.
run_outcome not_opened(const open_outcome& book) {
    const std::string name = book_name;
    const char* const go_to_the_book = "; run where the book is";
    if (book.result == open_result::not_regular_file) {
        // No book is there, unless what failed was a check of the file.
        return failed(exit_book_failed,
                      name + ": " + book.reason + nothing_changed +
                          (book.reason == not_a_regular_file ? go_to_the_book : fix_it));
    }
    // A missing book is the usual case, and a folder is no book: their
    // reasons read differently on each platform (Windows refuses to open a
    // folder as access denied).
    std::error_code error;
    const fs::file_type type = fs::status(name, error).type();
    if (type == fs::file_type::not_found) {
        return failed(exit_cannot_open,
                      "no " + name + " here; run where the book is, or make one with booksample");
    }
    if (type == fs::file_type::directory) {
        return failed(exit_cannot_open,
                      name + " is a directory" + nothing_changed + go_to_the_book);
    }
    return failed(exit_cannot_open, name + ": " + book.reason + nothing_changed + fix_it);
}

}  // namespace

run_outcome run_booklearn(std::istream& in, std::ostream& out, std::FILE* in_file,
                          std::ostream* notes) {
    if (notes != nullptr) {
        // A person should not answer three questions for a book that cannot
        // be had. Only a look: the open after the answers still decides.
        const open_outcome look = open_book_file(book_name, book_access::read_write);
        if (look.result != open_result::opened) {
            return not_opened(look);
        }
    }
    const dialogue_result dialogue = ask_thresholds(in, out, notes);
    const int read_error = errno;  // of the read that ended the dialogue, if one failed
    if (dialogue.stop == input_stop::ended && in_file != nullptr && std::ferror(in_file) != 0) {
        return failed(exit_no_thresholds, std::string("cannot read standard input: ") +
                                              std::strerror(read_error) + nothing_changed);
    }
    if (dialogue.stop != input_stop::none) {
        return failed(exit_no_thresholds, why_no_thresholds(dialogue));
    }
    open_outcome book = open_book_file(book_name, book_access::read_write);
    if (book.result != open_result::opened) {
        return not_opened(book);
    }
    std::set_new_handler(out_of_memory_in_the_pass);
    catch_interruptions();
    // The changes are counted for a person, who is told them.
    return update_book(std::move(book.file), dialogue.limits, notes != nullptr);
}
