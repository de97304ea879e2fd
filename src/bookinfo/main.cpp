// bookinfo: shows what a book holds, and what given thresholds would make of
// it, without writing to it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "book/book.h"
#include "bookinfo/book_scan.h"
#include "console/process_setup.h"
#include "console/program.h"
#include "console/progress.h"

namespace {

const char* const usage =
    "usage: bookinfo [BOOK] [T1 T2 T3]\n"
    "Shows the records of BOOK (default booknewformat358.bin): their count, the\n"
    "spread of their frequencies, how many hold each learning value, and\n"
    "suggested thresholds that split them most nearly into four equal shares.\n"
    "With thresholds, whole numbers from 1 to 2147483647 with T1 < T2 < T3, also\n"
    "where they cut the spread, how many records would get each learning value\n"
    "from booklearn and how many would change; BOOK T1 T2 T3 gives both, the\n"
    "book first. BOOK is only read. --version shows the version.\n"
    "Exit status: 0 shown; 1 the book cannot be read, the output cannot be\n"
    "written or memory ran out (one line on standard error says why); 2 wrong\n"
    "arguments, or --help or --version could not write its text.\n"
    "booklearn rewrites the book; booksample makes a book to try.\n";

// Looks like an option rather than a name or a number: "--x", "-x", "/?".
bool is_option(std::string_view argument) {
    if (argument == "/?") {
        return true;
    }
    return argument.size() > 1 && argument[0] == '-' && (argument[1] < '0' || argument[1] > '9');
}

// A threshold as booklearn would take it at a prompt, where that is
// unambiguous: an optional sign, then digits only. The error says which rule
// the text breaks.
number_argument threshold_argument(const char* name, std::string_view text) {
    if (text.empty()) {
        return {0, std::string(name) + " is empty (\"\"): not a whole number"};
    }
    return read_number_argument(name, text, true, 1, std::numeric_limits<std::int32_t>::max());
}

struct arguments {
    const char* path = book_name;
    std::optional<thresholds> limits;
    command_line asked;
};

arguments read_arguments(int argc, char** argv) {
    arguments read;
    const std::vector<std::string_view> given(argv + 1, argv + argc);
    if (given.size() == 1 && is_help_argument(given[0])) {
        read.asked.help = true;
        return read;
    }
    if (given.size() == 1 && is_version_argument(given[0])) {
        read.asked.version = true;
        return read;
    }
    for (const std::string_view argument : given) {
        if (is_option(argument)) {
            read.asked.wrong = "unknown option " + std::string(argument) + " (see bookinfo --help)";
            return read;
        }
    }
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
            if (is_number(given[0]) && !is_number(given[3])) {
                read.asked.wrong = "the book comes first: bookinfo " + std::string(given[3]) + " " +
                                   std::string(given[0]) + " " + std::string(given[1]) + " " +
                                   std::string(given[2]);
                return read;
            }
            read.path = argv[1];
            break;
        default:
            read.asked.wrong = given.size() == 2
                                   ? "thresholds come three at a time: bookinfo [BOOK] [T1 T2 T3]"
                                   : "too many arguments, from " + std::string(given[4]) +
                                         " on: bookinfo [BOOK] [T1 T2 T3]";
            return read;
    }
    if (given.size() % 3 == 1 && given[0].empty()) {
        read.asked.wrong =
            "the book's name is empty (\"\"): give one, or none for " + std::string(book_name);
        return read;
    }
    if (given.size() < 3) {
        return read;
    }
    const char* const names[] = {"T1", "T2", "T3"};
    std::int32_t values[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const number_argument reading = threshold_argument(names[i], given[given.size() - 3 + i]);
        if (!reading.error.empty()) {
            read.asked.wrong = reading.error;
            return read;
        }
        values[i] = static_cast<std::int32_t>(reading.value);
        if (i > 0 && values[i] <= values[i - 1]) {
            read.asked.wrong = std::string(names[i]) + " = " + std::to_string(values[i]) +
                               " is not above " + names[i - 1] + " = " +
                               std::to_string(values[i - 1]);
            return read;
        }
    }
    read.limits = thresholds{values[0], values[1], values[2]};
    return read;
}

// Output is gathered in a string and written at the end, once, so that one
// check of the write and the flush covers all of it.
void add(std::string& out, const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    std::va_list again;
    va_copy(again, values);
    // Measured first: a path can make a line of any length.
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    if (length > 0) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format, again);
        out.pop_back();
    }
    va_end(again);
}

// A count with its noun, "1 record" or "2 records".
std::string counted(std::int64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

double share_of(std::int64_t count, std::int64_t total) {
    return total > 0 ? 100.0 * static_cast<double>(count) / static_cast<double>(total) : 0.0;
}

constexpr std::size_t report_width = 80;

// The columns of every table of the report, and its one scale: the largest
// count of any row fills the bar's width. The marks after a bar, when any,
// take room from the bar.
struct layout {
    int label_width = 14;
    int count_width = 8;
    std::size_t bar_width = 0;
    std::int64_t largest = 0;
};

// In half columns: '#' for two, '+' for one, and '.' for a count too small
// for one, so that a row with few records still differs from an empty one.
std::string bar_for(std::int64_t count, const layout& columns) {
    if (count <= 0 || columns.largest <= 0) {
        return {};
    }
    const auto halves =
        static_cast<std::size_t>(static_cast<double>(count) / static_cast<double>(columns.largest) *
                                 static_cast<double>(2 * columns.bar_width));
    if (halves == 0) {
        return ".";
    }
    return std::string(halves / 2, '#') + (halves % 2 == 1 ? "+" : "");
}

void add_row(std::string& out, const layout& columns, const std::string& label, bool label_right,
             std::int64_t count, std::int64_t total, const std::string& marks = {}) {
    std::string bar = bar_for(count, columns);
    if (!marks.empty()) {
        bar.resize(columns.bar_width, ' ');
    }
    add(out, label_right ? "  %*s %*lld %6.1f%%%s%s%s\n" : "  %-*s %*lld %6.1f%%%s%s%s\n",
        columns.label_width, label.c_str(), columns.count_width, static_cast<long long>(count),
        share_of(count, total), bar.empty() ? "" : "  ", bar.c_str(), marks.c_str());
}

void add_value_table(std::string& out, const layout& columns, const std::int64_t counts[],
                     std::size_t rows, std::int64_t total) {
    const char* const labels[] = {"0", "1", "2", "3", "other"};
    add(out, "  %-*s %*s %7s\n", columns.label_width, "learning value", columns.count_width,
        "records", "share");
    for (std::size_t row = 0; row < rows; ++row) {
        add_row(out, columns, labels[row], false, counts[row], total);
    }
}

std::int64_t slot_low(std::size_t slot) {
    return slot == 0 ? 0 : std::int64_t{1} << (slot - 1);
}

std::int64_t slot_high(std::size_t slot) {
    return (std::int64_t{1} << slot) - 1;
}

// A row of the spread: one order of magnitude, or a run of empty ones folded
// into one.
struct spread_row {
    std::string label;
    std::int64_t count = 0;
    std::string marks;
};

// From the smallest frequency's order of magnitude to the largest's, two or
// more empty ones in a row folded into one; each threshold marked at its row.
std::vector<spread_row> spread_rows(const book_scan& scan,
                                    const std::optional<thresholds>& limits) {
    std::vector<std::int32_t> cuts;
    if (limits) {
        cuts = {limits->t1, limits->t2, limits->t3};
    }
    std::vector<spread_row> rows;
    const std::size_t last = spread_slot(scan.max_frequency);
    for (std::size_t slot = spread_slot(scan.min_frequency); slot <= last; ++slot) {
        std::size_t end = slot;
        if (scan.spread[slot] == 0) {
            while (end < last && scan.spread[end + 1] == 0) {
                ++end;
            }
        }
        spread_row row;
        if (slot == 0) {
            row.label = "<= 0";
        } else {
            const std::int64_t low = slot_low(slot);
            const std::int64_t high = slot_high(end);
            row.label = low == high ? std::to_string(low)
                                    : std::to_string(low) + "-" + std::to_string(high);
        }
        row.count = scan.spread[slot];
        for (std::size_t level = 0; level < cuts.size(); ++level) {
            const std::size_t at = spread_slot(cuts[level]);
            if (at >= slot && at <= end) {
                row.marks += (row.marks.empty() ? "  <- T" : " T") + std::to_string(level + 1);
            }
        }
        rows.push_back(row);
        slot = end;
    }
    return rows;
}

layout layout_of(const book_scan& scan, const std::vector<spread_row>& rows) {
    layout columns;
    std::size_t marks = 0;
    for (const spread_row& row : rows) {
        columns.label_width = std::max(columns.label_width, static_cast<int>(row.label.size()));
        columns.largest = std::max(columns.largest, row.count);
        marks = std::max(marks, row.marks.size());
    }
    columns.count_width =
        std::max(columns.count_width, static_cast<int>(std::to_string(scan.records).size()));
    for (const std::int64_t count : scan.current) {
        columns.largest = std::max(columns.largest, count);
    }
    for (const std::int64_t count : scan.preview) {
        columns.largest = std::max(columns.largest, count);
    }
    // "  label count share%  bar marks"
    const auto taken =
        static_cast<std::size_t>(2 + columns.label_width + 1 + columns.count_width + 1 + 7 + 2) +
        marks;
    columns.bar_width = report_width - taken;  // taken is at most 66
    return columns;
}

void add_spread_chart(std::string& out, const book_scan& scan, const std::vector<spread_row>& rows,
                      const layout& columns, const std::optional<thresholds>& limits) {
    add(out, "spread of frequencies (each # is %.2g%% of the records, + half that, . less)\n",
        share_of(columns.largest, scan.records) / static_cast<double>(columns.bar_width));
    for (const spread_row& row : rows) {
        add_row(out, columns, row.label, true, row.count, scan.records, row.marks);
    }
    if (!limits) {
        add(out, "\n");
        return;
    }
    const std::int32_t cuts[] = {limits->t1, limits->t2, limits->t3};
    for (std::size_t level = 0; level < std::size(cuts); ++level) {
        if (cuts[level] > scan.max_frequency) {
            add(out, "T%zu = %d is above every frequency (max %d): no record gets %zu\n", level + 1,
                cuts[level], scan.max_frequency, level + 1);
        } else if (cuts[level] <= scan.min_frequency) {
            add(out, "T%zu = %d is not above any frequency (min %d): all get %zu%s\n", level + 1,
                cuts[level], scan.min_frequency, level + 1, level + 1 < 3 ? " or more" : "");
        }
    }
    add(out, "\n");
}

void add_suggestion(std::string& out, const book_scan& scan) {
    const suggestion& suggested = *scan.suggested;
    const auto& shares = suggested.shares;
    add(out, "suggested thresholds %d %d %d\n", suggested.limits.t1, suggested.limits.t2,
        suggested.limits.t3);
    // At most 78 columns: the four shares add up to 100%.
    add(out, "  learning value 0 to %.1f%% of the records, 1 to %.1f%%, 2 to %.1f%%, 3 to %.1f%%\n",
        share_of(shares[0], scan.records), share_of(shares[1], scan.records),
        share_of(shares[2], scan.records), share_of(shares[3], scan.records));
    if (near_equal(suggested, scan.records)) {
        return;
    }
    // Frequencies of 0 and below all get 0, whatever the thresholds.
    const bool at_or_below_0 =
        suggested.limits.t1 == 1 && shares[0] == *std::max_element(shares.begin(), shares.end());
    add(out, "  %s allow no near-equal shares; these come closest\n",
        at_or_below_0 ? "frequencies <= 0 (all get 0)" : "repeated frequencies");
}

// The percentiles on one line, or on two where one would be too wide.
void add_percentiles(std::string& out, const book_scan& scan) {
    std::string line = "percentile";
    for (std::size_t i = 0; i < shown_percentiles.size(); ++i) {
        line += "  p" + std::to_string(shown_percentiles[i]) + " " +
                std::to_string(scan.percentiles[i]);
    }
    if (line.size() <= report_width) {
        add(out, "%s\n", line.c_str());
        return;
    }
    const std::size_t half = shown_percentiles.size() / 2;
    for (std::size_t i = 0; i < shown_percentiles.size(); ++i) {
        add(out, "%s  p%d %d", i == 0 ? "percentile" : "", shown_percentiles[i],
            scan.percentiles[i]);
        if (i + 1 == half) {
            add(out, "\n%10s", "");
        }
    }
    add(out, "\n");
}

std::string summary_of(const char* path, const book_scan& scan,
                       const std::optional<thresholds>& limits) {
    std::string out;
    std::string sizes = std::to_string(scan.size) + " bytes, " + counted(scan.records, "record");
    if (scan.size % record_size != 0) {
        sizes +=
            ", " + counted(scan.size % record_size, "trailing byte") + " after the last record";
    }
    const std::string head = std::string("book ") + path + ": ";
    if (head.size() + sizes.size() <= report_width) {
        add(out, "%s%s\n\n", head.c_str(), sizes.c_str());
    } else {
        add(out, "%s\n  %s\n\n", head.substr(0, head.size() - 1).c_str(), sizes.c_str());
    }
    const std::vector<spread_row> rows =
        scan.records > 0 ? spread_rows(scan, limits) : std::vector<spread_row>{};
    const layout columns = layout_of(scan, rows);
    if (scan.records > 0) {
        add(out, "frequency  min %d  max %d\n", scan.min_frequency, scan.max_frequency);
        add_percentiles(out, scan);
        add_suggestion(out, scan);
        add(out, "\n");
        add_spread_chart(out, scan, rows, columns, limits);
    }
    add(out, "now\n");
    add_value_table(out, columns, scan.current.data(), scan.current.size(), scan.records);
    if (limits) {
        add(out, "\nwith thresholds %d %d %d\n", limits->t1, limits->t2, limits->t3);
        add_value_table(out, columns, scan.preview.data(), scan.preview.size(), scan.records);
        add(out, "  %lld of %s would change\n", static_cast<long long>(scan.would_change),
            counted(scan.records, "record").c_str());
    }
    return out;
}

// One line on standard error, and the failure status.
int say(const std::string& line) {
    tell("bookinfo", line);
    return exit_failed;
}

int complain(const char* path, const std::string& reason) {
    return say(std::string(path) + ": " + reason);
}

// Whether `path`, as given, looks like a threshold and no file is there: the
// person may have meant thresholds without a book.
bool looks_like_threshold_without_file(const char* path) {
    const std::string_view text = path;
    std::error_code error;
    return threshold_argument("T1", text).error.empty() &&
           !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Out of memory: one line and the failure status, at once, with no
// exception, which may need memory of its own. Nothing of the report is out
// yet, and the book is only read: there is nothing to put right.
void out_of_memory() {
    end_out_of_memory("bookinfo: not enough memory; close other programs or allow it more\n",
                      exit_failed);
}

int run(int argc, char** argv) {
    // Standard streams stay as given: output into a closed one is a failure
    // to report, and the book, opened only to be read, cannot take a write.
    // A reader that goes away is a failed write, reported by the status.
    make_failed_writes_return();
    const arguments given = read_arguments(argc, argv);
    if (const auto status =
            answer_command_line("bookinfo", given.asked, [] { return std::string(usage); })) {
        return *status;
    }
    open_outcome book = open_book_file(given.path, book_access::read_only);
    if (book.result != open_result::opened) {
        // A missing book and a folder are told in words of our own: each
        // platform has reasons of its own for them (Windows refuses a
        // folder as access denied).
        const std::string path = given.path;
        if (book.result == open_result::directory) {
            return say(path + " is a directory; name a book");
        }
        if (book.result != open_result::missing) {
            return say(path + ": " + book.reason);
        }
        if (argc > 1 && looks_like_threshold_without_file(given.path)) {
            const bool three = argc == 5;
            return say("no " + path + " here (to give thresholds without a book: bookinfo " +
                       (three ? std::string(argv[1]) + " " + argv[2] + " " + argv[3]
                              : std::string("5 10 20")) +
                       ")");
        }
        return say("no " + path + " here; name a book, or make one with booksample");
    }
    // Its total is the scan's to set.
    progress_line progress = start_progress("bookinfo", 0, progress_unit::bytes);
    const scan_outcome outcome =
        scan_book(book.file, {.limits = given.limits, .progress = &progress});
    // Before the report, which may go to the same terminal.
    clear_progress(progress);
    close_book_file(book.file);  // read only: a failed close loses nothing
    if (!outcome.scan) {
        return complain(given.path, outcome.failure);
    }
    return print("bookinfo", summary_of(given.path, *outcome.scan, given.limits)) ? exit_done
                                                                                  : exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    return run(argc, argv);
}
