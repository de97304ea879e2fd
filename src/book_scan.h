// A whole book read in sequential sweeps of large blocks, for looking at it
// without changing it. Memory stays the same whatever the book's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "book_file.h"
#include "dialogue.h"

// Index of the tally slot for learning values that are not 0 to 3.
inline constexpr std::size_t other_learning_value = 4;

// The percentiles shown, nearest rank.
inline constexpr std::array<int, 6> shown_percentiles = {10, 25, 50, 75, 90, 99};

// Frequencies by order of magnitude: slot 0 holds those <= 0, slot k those
// from 2^(k-1) to 2^k - 1.
inline constexpr std::size_t spread_slots = 32;
std::size_t spread_slot(std::int32_t frequency);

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
    // Thresholds that split the records into four near-equal shares: one
    // above p25, p50 and p75, each at least 1 and above the one before; none
    // when they do not fit within 1 to 2147483647. With the records each
    // would give 0 to 3.
    std::optional<thresholds> suggested;
    std::array<std::int64_t, 4> suggested_shares{};
};

struct scan_outcome {
    std::optional<book_scan> scan;
    std::string failure;  // what went wrong when there is no scan
};

// Reads every whole record of the open book twice, front to back: first for
// the counts, the extremes and a histogram of each frequency's high 16 bits,
// then for the low 16 bits within the few high values that hold the wanted
// ranks. The preview stays zero without thresholds. Both reads hash every
// record's two fields in order, and the second counts the extremes and the
// high histogram again: when anything differs, the book changed between
// them, and there is no scan. `between_sweeps` lets tests change it there.
scan_outcome scan_book(const book_file& book, const std::optional<thresholds>& limits,
                       void (*between_sweeps)() = nullptr);

// The suggested thresholds from the three quartiles (p25, p50, p75), as
// book_scan describes; nullopt when they do not fit.
std::optional<thresholds> quartile_thresholds(std::int32_t p25, std::int32_t p50, std::int32_t p75);
