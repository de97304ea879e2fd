// A whole book read in sequential sweeps of large blocks, for looking at it
// without changing it. Memory stays the same whatever the book's size.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book/book_file.h"
#include "book/rule.h"
#include "console/progress.h"

// Index of the tally slot for learning values that are not 0 to 3.
inline constexpr std::size_t other_learning_value = 4;

// The percentiles shown, nearest rank.
inline constexpr std::array<int, 6> shown_percentiles = {10, 25, 50, 75, 90, 99};

// Frequencies by order of magnitude: slot 0 holds those <= 0, slot k those
// from 2^(k-1) to 2^k - 1.
inline constexpr std::size_t spread_slots = 32;
std::size_t spread_slot(std::int32_t frequency);

// Records with frequencies from `low` to `high`, that the chooser of
// thresholds takes as one block: a single frequency, or a span whose records
// were not told apart.
struct frequency_run {
    std::int32_t low = 0;
    std::int32_t high = 0;
    std::int64_t count = 0;
};

// Thresholds and how many records each learning value 0 to 3 would get.
struct suggestion {
    thresholds limits{};
    std::array<std::int64_t, 4> shares{};
};

// The thresholds, 1 <= T1 < T2 < T3 <= 2147483647, whose four shares of the
// records in `runs` (increasing, apart, each count above 0) are the most
// nearly equal: the largest as small as it can be, then the next largest, and
// so on, which leaves no share empty that could be filled. Among equals, the
// lowest thresholds. Thresholds fall only between runs. nullopt without runs.
std::optional<suggestion> suggest_thresholds(const std::vector<frequency_run>& runs);

// Whether the largest share is within 30% of the records or as small as any
// four shares of `records` can be; otherwise repeated frequencies stand in
// the way of near-equal shares.
bool near_equal(const suggestion& suggested, std::int64_t records);

struct book_scan {
    std::int64_t size = 0;     // bytes, remainder included
    std::int64_t records = 0;  // whole records
    std::int32_t min_frequency = 0;
    std::int32_t max_frequency = 0;
    std::array<std::int32_t, shown_percentiles.size()> percentiles{};
    std::array<std::int64_t, spread_slots> spread{};
    std::array<std::int64_t, 5> current{};  // records holding 0, 1, 2, 3, anything else
    std::array<std::int64_t, 4> preview{};  // records the thresholds would give 0 to 3
    std::int64_t would_change = 0;          // records whose learning value would differ
    // From suggest_thresholds over the book's frequencies; none without records.
    std::optional<suggestion> suggested;
    int reads = 0;  // of the whole book: 2, or 3 where ties called for it
};

struct scan_outcome {
    std::optional<book_scan> scan;
    std::string failure;  // what went wrong when there is no scan
};

// What a scan is asked for besides the book.
struct scan_options {
    std::optional<thresholds> limits{};        // for the preview
    progress_line* progress = nullptr;         // where the reads show their progress
    std::function<void()> after_first_read{};  // lets tests change the book there
};

// Reads every whole record of the open book twice, front to back: first for
// the counts, the extremes and a histogram of each frequency's high 16 bits,
// then for the low 16 bits within the few high values that hold the wanted
// ranks, or where the thresholds that suit the high values alone would halve
// the shares beside each cut. The suggestion is then made with the others as
// one run each; when a cut of it would halve the shares beside it within a
// high value not told apart, a third read tells that one apart and the
// suggestion is made again. The preview stays zero without thresholds. Every
// read hashes every record's two fields in order and counts the extremes and
// the high histogram: when anything differs, the book changed between them,
// and there is no scan. The reads show their progress, read by read: its
// total is set to the bytes of two reads, and grows by one more when a third
// read begins.
scan_outcome scan_book(const book_file& book, const scan_options& options);
