#include "booklearn/update.h"

#include <optional>

#include "console/process_setup.h"
#include "console/program.h"
#include "console/progress.h"

namespace {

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
// updated (where the line tells it), what happened, and what to do; `what`
// is empty after a completed or interrupted pass.
struct pass_end {
    std::optional<std::int64_t> updated{};
    std::string what{};
    std::string to_do = run_again;
    std::optional<std::int64_t> interrupted_at{};  // the record it stopped at when interrupted
    std::int64_t count = 0;    // the records of the book, or those left in it after a cut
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

// Which pages of `chunk` hold a value that changes: bit k for its page k.
// Reading only, and each page only up to its first record whose value
// changes: on a first pass that is the page's first record, and the store
// that follows reads the rest of it once, for both the value and the store;
// on a rerun every record is read here, and nothing after.
std::uint64_t pages_with_changes(const record_run& chunk, thresholds limits) {
    std::uint64_t changed_pages = 0;
    for (int page = 0;; ++page) {
        const std::int64_t from = first_in_page(chunk, page);
        if (from >= chunk.count) {
            return changed_pages;
        }
        const std::int64_t to = first_in_page(chunk, page + 1);
        for (std::int64_t i = from; i < to; ++i) {
            const char* record = chunk.bytes + i * record_size;
            ask_for_line_ahead(record);
            const std::int32_t value =
                learning_value_for(stored_frequency(record), limits.t1, limits.t2, limits.t3);
            if (value != stored_learning_value(record)) {
                changed_pages |= std::uint64_t{1} << page;
                break;
            }
        }
    }
}

// Where the loop over the records stopped: the records before `index` are
// updated; `failure` is the operation that stopped it, if one did.
struct pass_stop {
    std::int64_t index = 0;
    std::optional<book_failure> failure;
    std::int64_t changed = 0;  // of the records before `index`, those whose value changed
};

// Every record from the first to record `count`, a run at a time, and
// within it a chunk at a time: the chunk's pages with changes found,
// reading only, then their values stored. A chunk whose reads failed stores
// nothing: the records before the one they failed at get a run of their
// own, and the next run meets the failure again, at its record. Stops at a
// failure, or at the next run once an interruption is caught.
pass_stop grade_records(book_file& book, std::int64_t count, thresholds limits) {
    pass_stop stop;
    std::int64_t& index = stop.index;
    std::int64_t reachable = count;  // where the reads failed last, until the run before it is done
    progress_line progress = start_progress("booklearn", count, progress_unit::records);
    while (index < count && !interruption_requested()) {
        const auto begun = begin_run(book, index, reachable - index);
        if (begun.failure) {
            stop.failure = begun.failure;
            break;
        }
        const record_run run = begun.value;
        std::int64_t done = 0;
        while (done < run.count && !stop.failure) {
            const record_run chunk =
                part_of(run, done, std::min(run.count - done, store_chunk_records));
            const store_result stored =
                store_learning_values(book, chunk, limits, pages_with_changes(chunk, limits));
            done += stored.updated;
            stop.changed += stored.changed;
            if (stored.failure) {
                const std::int64_t at = stored.failure->offset / record_size;
                if (at > run.first + done) {
                    reachable = at;
                    break;
                }
                stop.failure = stored.failure;
            }
        }
        index = run.first + done;
        if (stop.failure) {
            break;
        }
        if (index >= reachable) {
            reachable = count;
        }
        show_progress(progress, index);
    }
    clear_progress(progress);
    return stop;
}

// What another program's cut during the pass left: the line where the cut
// is the point (a write regrew the book, or the pass stopped at or past the
// cut), and the whole records the book holds.
struct cut_book {
    std::string what{};
    std::int64_t records = 0;
};

// Another program may cut the book short during the pass: through a view
// the stores past the cut go nowhere, and a positioned write past it grows
// the book back, which no program can prevent. From the book's size at the
// start and now, and the end of the pass's last write that moved bytes;
// nothing where it was not cut.
std::optional<cut_book> cut_during_pass(std::int64_t before, std::int64_t now,
                                        std::int64_t written_to, std::int64_t stopped_at) {
    if (now >= before) {
        return std::nullopt;
    }
    const std::int64_t whole = now / record_size;
    const std::string cut = "another program cut it short during the pass, ";
    if (now == written_to) {
        return cut_book{cut + "and the last write regrew it to " + std::to_string(now) + " bytes",
                        whole};
    }
    // Only where the pass reached the cut: an interruption or a failure
    // before it leaves records between the two as they were.
    if (stopped_at >= whole) {
        return cut_book{cut + "to " + std::to_string(whole) + " records; all are updated", whole};
    }
    return cut_book{{}, whole};
}

// How the pass over `count` records ended, from where it stopped, whether an
// interruption was caught, and the book's size at the start and now.
pass_end how_the_pass_ended(const pass_stop& stop, bool interrupted, std::int64_t count,
                            std::int64_t before, const book_result<std::int64_t>& now,
                            std::int64_t written_to) {
    if (now.failure && !stop.failure) {
        const std::string cause = now.failure->cause;
        if (interrupted) {
            return {stop.index, "interrupted, then cannot get its size: " + cause, run_again};
        }
        return {std::nullopt, "cannot get its size after the pass: " + cause,
                "; run again to be sure"};
    }
    std::int64_t left = count;  // the records the book holds now
    if (!now.failure) {
        if (const auto cut = cut_during_pass(before, now.value, written_to, stop.index)) {
            if (!cut->what.empty()) {
                return {std::nullopt, cut->what, ""};
            }
            left = cut->records;
        }
    }
    if (stop.failure) {
        return {stop.index, what_happened(*stop.failure),
                stop.failure->no_space ? ": free some, then run again" : run_again};
    }
    if (interrupted) {
        return {std::nullopt, {}, {}, stop.index, left};
    }
    return {std::nullopt, {}, {}, std::nullopt, count, stop.changed};
}

// The pass over the whole records the book holds at the start, then a look
// at its size.
pass_end pass_over_records(book_file& book, thresholds limits) {
    const auto size = file_size(book);
    if (size.failure) {
        return {std::nullopt, "cannot get its size: " + size.failure->cause,
                std::string(nothing_changed) + fix_it};
    }
    const std::int64_t count = size.value / record_size;
    const pass_stop stop = grade_records(book, count, limits);
    const bool interrupted = interruption_requested();
    return how_the_pass_ended(stop, interrupted, count, size.value, file_size(book),
                              book.written_to);
}

}  // namespace

run_outcome update_book(book_file book, thresholds limits, const std::string& name) {
    const pass_end end = pass_over_records(book, limits);
    // A close that fails reports a write the system kept until now: which
    // records it held is not known, so the book cannot count as updated.
    if (const auto closed = close_book_file(book)) {
        std::string line = name + ": ";
        if (!end.what.empty()) {
            line += end.what + (end.updated ? " at record " + std::to_string(*end.updated) : "") +
                    ", then ";
        } else if (end.interrupted_at) {
            line += "interrupted at record " + std::to_string(*end.interrupted_at) + ", then ";
        }
        return failed(exit_book_failed, line + "closing failed (" + closed->cause +
                                            "): some records may not have reached it; run again");
    }
    if (end.interrupted_at) {
        return interrupted_at(*end.interrupted_at, end.count);
    }
    if (end.what.empty()) {
        return {exit_updated, {}, end.count, end.changed};
    }
    const std::string updated =
        end.updated ? "updated " + std::to_string(*end.updated) + " records; " : "";
    return failed(exit_book_failed, name + ": " + updated + end.what + end.to_do);
}
