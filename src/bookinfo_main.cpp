// bookinfo: shows what a book holds, and what given thresholds would make of
// it, without writing to it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "book.h"
#include "book_scan.h"

namespace {

enum bookinfo_status { shown = 0, failed = 1, bad_usage = 2 };

const char* const usage =
    "usage: bookinfo [BOOK] [T1 T2 T3]\n"
    "Shows the records of BOOK (default booknewformat358.bin): their count, the\n"
    "spread of their frequencies and how many hold each learning value. With\n"
    "thresholds, whole numbers from 1 to 2147483647 with T1 < T2 < T3, also\n"
    "where they cut the spread, how many records would get each learning value\n"
    "from booklearn and how many would change. BOOK is only read.\n";

const char* const threshold_rule =
    "bookinfo: thresholds must be whole numbers from 1 to 2147483647 with T1 < T2 < T3\n";

// A threshold as booklearn would take it at a prompt, where that is
// unambiguous: an optional "+", then digits only, within 1 to 2147483647.
std::optional<std::int32_t> threshold_argument(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    if (value < 1) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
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

void add_value_table(std::string& out, const std::int64_t counts[], std::size_t rows,
                     std::int64_t total) {
    const char* const labels[] = {"0", "1", "2", "3", "other"};
    add(out, "  %-14s %12s %8s\n", "learning value", "records", "share");
    for (std::size_t row = 0; row < rows; ++row) {
        const double share =
            total > 0 ? 100.0 * static_cast<double>(counts[row]) / static_cast<double>(total) : 0.0;
        const std::string bar(static_cast<std::size_t>(share * 0.4 + 0.5), '#');
        add(out, "  %-14s %12lld %7.1f%%%s%s\n", labels[row], static_cast<long long>(counts[row]),
            share, bar.empty() ? "" : "  ", bar.c_str());
    }
}

std::string slot_label(std::size_t slot) {
    if (slot == 0) {
        return "<= 0";
    }
    const std::int64_t low = std::int64_t{1} << (slot - 1);
    const std::int64_t high = (std::int64_t{1} << slot) - 1;
    return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
}

// One row per order of magnitude from the smallest frequency to the largest,
// a bar scaled to the fullest row, and each threshold marked at its row.
void add_spread_chart(std::string& out, const book_scan& scan,
                      const std::optional<thresholds>& limits) {
    constexpr std::size_t widest_bar = 20;
    const std::size_t first = spread_slot(scan.min_frequency);
    const std::size_t last = spread_slot(scan.max_frequency);
    std::int64_t fullest = 1;
    for (std::size_t slot = first; slot <= last; ++slot) {
        fullest = std::max(fullest, scan.spread[slot]);
    }
    add(out, "spread of frequencies\n");
    for (std::size_t slot = first; slot <= last; ++slot) {
        const std::int64_t count = scan.spread[slot];
        auto width = static_cast<std::size_t>(
            (static_cast<double>(count) * widest_bar + static_cast<double>(fullest) / 2) /
            static_cast<double>(fullest));
        if (count > 0 && width == 0) {
            width = 1;
        }
        std::string marks;
        if (limits) {
            const std::int32_t cuts[] = {limits->t1, limits->t2, limits->t3};
            for (std::size_t level = 0; level < 3; ++level) {
                if (spread_slot(cuts[level]) == slot) {
                    marks += (marks.empty() ? "  <- T" : " T") + std::to_string(level + 1);
                }
            }
        }
        std::string bar(width, '#');
        if (!marks.empty()) {
            bar.resize(widest_bar, ' ');
        }
        const double share = 100.0 * static_cast<double>(count) / static_cast<double>(scan.records);
        add(out, "  %23s %11lld %6.1f%%%s%s%s\n", slot_label(slot).c_str(),
            static_cast<long long>(count), share, bar.empty() ? "" : "  ", bar.c_str(),
            marks.c_str());
    }
    add(out, "\n");
}

std::string summary_of(const char* path, const book_scan& scan,
                       const std::optional<thresholds>& limits) {
    std::string out;
    add(out, "book %s: %lld bytes, %lld records", path, static_cast<long long>(scan.size),
        static_cast<long long>(scan.records));
    if (scan.size % record_size != 0) {
        add(out, ", %lld trailing bytes after the last record",
            static_cast<long long>(scan.size % record_size));
    }
    add(out, "\n\n");
    if (scan.records > 0) {
        add(out, "frequency  min %d  max %d\n", scan.min_frequency, scan.max_frequency);
        add(out, "percentile");
        for (std::size_t i = 0; i < shown_percentiles.size(); ++i) {
            add(out, "  p%d %d", shown_percentiles[i], scan.percentiles[i]);
        }
        add(out, "\n\n");
        add_spread_chart(out, scan, limits);
    }
    add(out, "now\n");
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
    return failed;
}

// The whole text to standard output; failed when any of it did not get there.
int print(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? shown : failed;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away is a failed write, reported by the status.
    make_failed_writes_return();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return print(usage);
    }
    const char* path = book_name;
    int first_threshold = 1;
    if (argc == 2 || argc == 5) {
        path = argv[1];
        first_threshold = 2;
    } else if (argc != 1 && argc != 4) {
        std::fputs(usage, stderr);
        return bad_usage;
    }
    std::optional<thresholds> limits;
    if (argc - first_threshold == 3) {
        const auto t1 = threshold_argument(argv[first_threshold]);
        const auto t2 = threshold_argument(argv[first_threshold + 1]);
        const auto t3 = threshold_argument(argv[first_threshold + 2]);
        if (!t1 || !t2 || !t3 || !(*t1 < *t2 && *t2 < *t3)) {
            std::fputs(threshold_rule, stderr);
            return bad_usage;
        }
        limits = thresholds{*t1, *t2, *t3};
    }

    const open_outcome book = open_book_file(path, book_access::read_only);
    if (book.result != open_result::opened) {
        return complain(path, book.reason);
    }
    const scan_outcome outcome = scan_book(book.file, limits);
    close_book_file(book.file);  // read only: a failed close loses nothing
    if (!outcome.scan) {
        return complain(path, outcome.failure);
    }
    return print(summary_of(path, *outcome.scan, limits));
}
