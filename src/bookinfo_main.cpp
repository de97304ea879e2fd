// bookinfo: shows what a book holds, and what given thresholds would make of
// it, without writing to it.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "book.h"
#include "book_scan.h"
#include "process_setup.h"
#include "update.h"

namespace {

// The exit statuses the usage text lists: 0 when the report was written, 1 when the book is
// unreadable or the output fails, and 2 for wrong arguments.
enum bookinfo_status { shown = 0, failed = 1, bad_usage = 2 };

const char* const usage =
    "usage: bookinfo [BOOK] [T1 T2 T3]\n"
    "Shows the records of BOOK (default booknewformat358.bin): their count, the\n"
    "spread of their frequencies, how many hold each learning value, and three\n"
    "thresholds that would split them into four near-equal shares. With\n"
    "thresholds, whole numbers from 1 to 2147483647 with T1 < T2 < T3, also\n"
    "where they cut the spread, how many records would get each learning value\n"
    "from booklearn and how many would change. BOOK is only read.\n"
    "Exit status: 0 shown; 1 the book cannot be read, or the output cannot be\n"
    "written (one line on standard error says why); 2 wrong arguments.\n"
    "booklearn rewrites the book; booksample makes a book to try.\n";

// Looks like an option rather than a name or a number: "--x", "-x", "/?".
bool is_option(std::string_view argument) {
    if (argument == "/?") {
        return true;
    }
    // A lone "-" is not an option, and neither is a dash followed by a digit. So "-5" reaches
    // threshold_argument and is refused there as out of range, not as an unknown option.
    return argument.size() > 1 && argument[0] == '-' && (argument[1] < '0' || argument[1] > '9');
}

// A threshold as booklearn would take it at a prompt, where that is
// unambiguous: an optional sign, then digits only. The error says which rule
// the text breaks.
struct threshold_reading {
    // Set exactly when error is empty.
    std::optional<std::int32_t> value;
    std::string error;
};

// The text is checked for shape before any arithmetic, so "12a" and "" fail as not a whole number
// and never as out of range.
threshold_reading threshold_argument(const char* name, std::string_view text) {
    const std::string shown = std::string(name) + " = " + std::string(text);
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return {std::nullopt, shown + " is not a whole number"};
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        // Capping at 2^32, which is above the int32 maximum, stops a long run of digits from
        // overflowing while still landing out of range: "99999999999" stops at 4294967296 and is
        // refused.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 32);
    }
    // A minus sign is refused even on "-0", and zero is refused too, so "0" and "-7" both read as
    // out of 1..2147483647.
    if (negative || value < 1 || value > std::numeric_limits<std::int32_t>::max()) {
        return {std::nullopt, shown + " is out of 1..2147483647"};
    }
    return {static_cast<std::int32_t>(value), {}};
}

struct arguments {
    // The default book; with one or four arguments it is replaced by argv[1], which stays valid
    // until main returns.
    const char* path = book_name;
    // Set only when all three thresholds parse and rise strictly.
    std::optional<thresholds> limits;
    bool help = false;
    std::string error;  // a usage error's line, without the program's name
};

// Arguments are sorted by count: 0 means none, 1 the book, 3 the thresholds, and 4 the book then
// the thresholds; 2, or 5 or more, is a usage error. Options are refused before counting, so an
// option anywhere is reported ahead of a count error.
arguments read_arguments(int argc, char** argv) {
    arguments read;
    const std::vector<std::string_view> given(argv + 1, argv + argc);
    // A help argument is honoured only as the sole argument; alongside others it goes through the
    // checks below.
    if (given.size() == 1 && is_help_argument(given[0])) {
        read.help = true;
        return read;
    }
    for (const std::string_view argument : given) {
        if (is_option(argument)) {
            read.error = "unknown option " + std::string(argument) + " (see bookinfo --help)";
            return read;
        }
    }
    // A loose shape test that tells a likely number from a likely path, used only for the ordering
    // hint below. It allows signs anywhere, and threshold_argument does the real check.
    const auto is_number = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("+-0123456789") == std::string_view::npos;
    };
    switch (given.size()) {
        case 0:
        case 3:
            break;
        case 1:
            read.path = argv[1];
            break;
        case 4:
            // Numbers first and a non-number last suggest the book was put after the thresholds,
            // so the message shows the working order. For example, "bookinfo 5 10 20 my.bin"
            // suggests "bookinfo my.bin 5 10 20".
            if (is_number(given[0]) && !is_number(given[3])) {
                read.error = "the book comes first: bookinfo " + std::string(given[3]) + " " +
                             std::string(given[0]) + " " + std::string(given[1]) + " " +
                             std::string(given[2]);
                return read;
            }
            read.path = argv[1];
            break;
        default:
            // Two arguments cannot be a book plus thresholds; with five or more, the first surplus
            // argument, given[4], is named.
            read.error = given.size() == 2
                             ? "thresholds come three at a time: bookinfo [BOOK] [T1 T2 T3]"
                             : "too many arguments, from " + std::string(given[4]) +
                                   " on: bookinfo [BOOK] [T1 T2 T3]";
            return read;
    }
    if (given.size() < 3) {
        return read;
    }
    const char* const names[] = {"T1", "T2", "T3"};
    std::int32_t values[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        // The thresholds are always the last three arguments, whether or not a book comes before
        // them.
        const threshold_reading reading = threshold_argument(names[i], given[given.size() - 3 + i]);
        if (!reading.value) {
            read.error = reading.error;
            return read;
        }
        values[i] = *reading.value;
        // Each threshold must be strictly above the one before, and checking stops at the first
        // failure. For example, 5 5 9 fails with "T2 = 5 is not above T1 = 5".
        if (i > 0 && values[i] <= values[i - 1]) {
            read.error = std::string(names[i]) + " = " + std::to_string(values[i]) +
                         " is not above " + names[i - 1] + " = " + std::to_string(values[i - 1]);
            return read;
        }
    }
    read.limits = thresholds{values[0], values[1], values[2]};
    return read;
}

// Output is gathered in a string and written at the end, once, so that one
// check of the write and the flush covers all of it.
void add(std::string& out, const char* format, ...) {
    // A va_list is used up by the first vsnprintf, so this copy feeds the second pass that
    // actually writes.
    std::va_list values;
    va_start(values, format);
    std::va_list again;
    va_copy(again, values);
    // Measured first: a path can make a line of any length.
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    // A length of 0, or a negative one from an encoding error, appends nothing.
    if (length > 0) {
        const std::size_t start = out.size();
        // One extra byte holds the NUL that vsnprintf writes; pop_back drops it, leaving exactly
        // length new characters.
        out.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format, again);
        out.pop_back();
    }
    va_end(again);
}

// One scale for every bar of the report: 20 columns for all the records,
// and at least one for any.
constexpr double columns_per_percent = 0.2;
// Bars on rows that carry a threshold mark are padded to this width so the marks line up. A full
// bar is 100 × 0.2 = 20 columns, so the padding never cuts a bar.
constexpr std::size_t widest_bar = 20;

double share_of(std::int64_t count, std::int64_t total) {
    // A zero or negative total gives 0 rather than a division by zero.
    return total > 0 ? 100.0 * static_cast<double>(count) / static_cast<double>(total) : 0.0;
}

std::string bar_for(std::int64_t count, std::int64_t total) {
    // Rounded to the nearest column: 30% gives 6.5 and so 6, while 0.1% gives 0.52 and so 0. That
    // 0 is raised to 1 below, so a non-zero count always shows.
    const auto width = static_cast<std::size_t>(share_of(count, total) * columns_per_percent + 0.5);
    return std::string(count > 0 ? std::max<std::size_t>(width, 1) : 0, '#');
}

// Each row takes its label from labels, which holds "0" to "3" and "other", so rows must not
// exceed five. The bar is set off by two spaces only when it has columns.
void add_value_table(std::string& out, const std::int64_t counts[], std::size_t rows,
                     std::int64_t total) {
    const char* const labels[] = {"0", "1", "2", "3", "other"};
    add(out, "  %-14s %12s %8s\n", "learning value", "records", "share");
    for (std::size_t row = 0; row < rows; ++row) {
        const std::string bar = bar_for(counts[row], total);
        add(out, "  %-14s %12lld %7.1f%%%s%s\n", labels[row], static_cast<long long>(counts[row]),
            share_of(counts[row], total), bar.empty() ? "" : "  ", bar.c_str());
    }
}

// Slot 0 is labelled as every frequency of 0 or less. Each slot s from 1 is labelled 2^(s-1) to
// 2^s−1, so slot 3 reads "4-7" and slot 1, a single value, reads "1".
std::string slot_label(std::size_t slot) {
    if (slot == 0) {
        return "<= 0";
    }
    const std::int64_t low = std::int64_t{1} << (slot - 1);
    const std::int64_t high = (std::int64_t{1} << slot) - 1;
    return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
}

// One row per order of magnitude from the smallest frequency to the largest,
// each threshold marked at its row; a threshold beyond every frequency is
// said in a line of its own.
void add_spread_chart(std::string& out, const book_scan& scan,
                      const std::optional<thresholds>& limits) {
    // Rows run only from the slot of the smallest frequency to the slot of the largest. Empty
    // slots inside that range still get a row, and slots outside it get none.
    const std::size_t first = spread_slot(scan.min_frequency);
    const std::size_t last = spread_slot(scan.max_frequency);
    std::vector<std::int32_t> cuts;
    if (limits) {
        cuts = {limits->t1, limits->t2, limits->t3};
    }
    add(out, "spread of frequencies\n");
    for (std::size_t slot = first; slot <= last; ++slot) {
        const std::int64_t count = scan.spread[slot];
        std::string marks;
        for (std::size_t level = 0; level < cuts.size(); ++level) {
            if (spread_slot(cuts[level]) == slot) {
                // Several thresholds in one slot share the row, as in "<- T1 T2".
                marks += (marks.empty() ? "  <- T" : " T") + std::to_string(level + 1);
            }
        }
        std::string bar = bar_for(count, scan.records);
        if (!marks.empty()) {
            bar.resize(widest_bar, ' ');
        }
        add(out, "  %23s %11lld %6.1f%%%s%s%s\n", slot_label(slot).c_str(),
            static_cast<long long>(count), share_of(count, scan.records), bar.empty() ? "" : "  ",
            bar.c_str(), marks.c_str());
    }
    // A threshold at either end of the frequencies also gets a line saying what it does to all
    // records. Above the largest, its level goes to no record; at or below the smallest, every
    // record gets at least that level.
    for (std::size_t level = 0; level < cuts.size(); ++level) {
        if (cuts[level] > scan.max_frequency) {
            add(out, "T%zu = %d is above every frequency (max %d): no record gets %zu\n", level + 1,
                cuts[level], scan.max_frequency, level + 1);
        } else if (cuts[level] <= scan.min_frequency) {
            add(out,
                "T%zu = %d is at or below every frequency (min %d): every record gets %zu or "
                "more\n",
                level + 1, cuts[level], scan.min_frequency, level + 1);
        }
    }
    add(out, "\n");
}

void add_suggestion(std::string& out, const book_scan& scan) {
    if (!scan.suggested) {
        add(out, "four near-equal shares: no three thresholds fit within 1..2147483647\n");
        return;
    }
    // Four counts, one per share, each printed as a percentage of all records.
    const auto& shares = scan.suggested_shares;
    add(out, "four near-equal shares: %d %d %d (%.1f%% %.1f%% %.1f%% %.1f%%)\n", scan.suggested->t1,
        scan.suggested->t2, scan.suggested->t3, share_of(shares[0], scan.records),
        share_of(shares[1], scan.records), share_of(shares[2], scan.records),
        share_of(shares[3], scan.records));
}

// Builds the whole report as one string for print. It holds the header, then frequency statistics
// and the chart when there are records, then the current value table, then the preview when
// thresholds were given.
std::string summary_of(const char* path, const book_scan& scan,
                       const std::optional<thresholds>& limits) {
    std::string out;
    add(out, "book %s: %lld bytes, %lld records", path, static_cast<long long>(scan.size),
        static_cast<long long>(scan.records));
    // The remainder of size divided by record_size is the count of bytes past the last whole
    // record.
    if (scan.size % record_size != 0) {
        add(out, ", %lld trailing bytes after the last record",
            static_cast<long long>(scan.size % record_size));
    }
    add(out, "\n\n");
    // With no records there are no frequencies to summarize, so the statistics and chart are
    // skipped.
    if (scan.records > 0) {
        add(out, "frequency  min %d  max %d\n", scan.min_frequency, scan.max_frequency);
        add(out, "percentile");
        for (std::size_t i = 0; i < shown_percentiles.size(); ++i) {
            add(out, "  p%d %d", shown_percentiles[i], scan.percentiles[i]);
        }
        add(out, "\n");
        add_suggestion(out, scan);
        add(out, "\n");
        add_spread_chart(out, scan, limits);
    }
    add(out, "now\n");
    // The value table is shown even for an empty book, where every share is 0 because share_of
    // returns 0 for a zero total.
    add_value_table(out, scan.current.data(), scan.current.size(), scan.records);
    if (limits) {
        add(out, "\nwith thresholds %d %d %d\n", limits->t1, limits->t2, limits->t3);
        add_value_table(out, scan.preview.data(), scan.preview.size(), scan.records);
        add(out, "  %lld of %lld records would change\n", static_cast<long long>(scan.would_change),
            static_cast<long long>(scan.records));
    }
    return out;
}

int complain(const char* path, const std::string& reason) {
    std::fprintf(stderr, "bookinfo: %s: %s\n", path, reason.c_str());
    // Returning failed lets callers pass its result straight on as the exit status.
    return failed;
}

// The whole text to standard output; failed, said in a line, when any of it
// did not get there.
int print(const std::string& text) {
    // Cleared first, so that an errno left over from earlier calls is not reported as the cause of
    // this write.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // A full fwrite is not enough: buffered data can fail only at the flush, and ferror catches an
    // error set earlier on the stream.
    if (written && std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return shown;
    }
    return complain("standard output", errno != 0 ? std::strerror(errno) : "write error");
}

}  // namespace

int main(int argc, char** argv) {
    // Standard streams stay as given: output into a closed one is a failure
    // to report, and the book, opened only to be read, cannot take a write.
    // A reader that goes away is a failed write, reported by the status.
    make_failed_writes_return();
    const arguments given = read_arguments(argc, argv);
    if (given.help) {
        // The usage goes through print, so a failed write of the help text still exits 1.
        return print(usage);
    }
    if (!given.error.empty()) {
        std::fprintf(stderr, "bookinfo: %s\n", given.error.c_str());
        // Argument errors exit before the book is opened.
        return bad_usage;
    }
    open_outcome book = open_book_file(given.path, book_access::read_only);
    if (book.result != open_result::opened) {
        return complain(given.path, book.reason);
    }
    // The thresholds, if any, go into the scan, so that the preview counts and would_change come
    // back with the scan.
    const scan_outcome outcome = scan_book(book.file, given.limits);
    close_book_file(book.file);  // read only: a failed close loses nothing
    // The scan is checked only after the close, so the file is closed on both the failure and the
    // success path.
    if (!outcome.scan) {
        return complain(given.path, outcome.failure);
    }
    return print(summary_of(given.path, *outcome.scan, given.limits));
}
