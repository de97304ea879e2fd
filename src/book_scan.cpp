/*
 * Reads every whole record of a book in large blocks and derives the figures of a book_scan, in
 * memory that does not grow with the book. Frequencies become unsigned keys that keep their order.
 * The first sweep's histogram of high 16 bits finds the half holding each wanted rank, and the
 * second sweep fills low-16-bit histograms for only those halves and the few the suggested
 * thresholds need. Both sweeps fold every record into a summary, and any difference between them
 * means the file changed, so no scan is returned.
 */
#include "book_scan.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "book.h"
#include "update.h"

// bit_width picks the slot: 1 gives 1, 5 (binary 101) gives 3, the slot for 4 to 7, and the
// largest int32 gives 31, so 32 slots hold every value.
std::size_t spread_slot(std::int32_t frequency) {
    return frequency <= 0 ? 0 : std::bit_width(static_cast<std::uint32_t>(frequency));
}

namespace {

// Frequencies as unsigned keys in the same order, so that their high and low
// halves index histograms.
std::uint32_t order_key(std::int32_t frequency) {
    // Flipping the sign bit maps INT32_MIN to 0, -1 to 0x7FFFFFFF and 0 to 0x80000000, so unsigned
    // order matches signed order.
    return static_cast<std::uint32_t>(frequency) ^ 0x80000000u;
}

std::int32_t from_order_key(std::uint32_t key) {
    return static_cast<std::int32_t>(key ^ 0x80000000u);
}

constexpr std::size_t halves = std::size_t{1} << 16;

// Where percentile `p` is among those shown.
constexpr std::size_t quartile_index(int p) {
    // p must be listed in shown_percentiles; the search has no other stop.
    std::size_t i = 0;
    while (shown_percentiles[i] != p) {
        ++i;
    }
    return i;
}

// Calls `each` with a pointer to every whole record's bytes, in book order,
// reading blocks of whole records. The failure text when a read fails or the
// book ends early; empty when every record was read.
template <typename Each>
std::string sweep(const book_file& book, std::int64_t records, Each each) {
    // One buffer of 65536 records, reused for each block, bounds the memory whatever the book's
    // size.
    constexpr std::int64_t block_records = 1 << 16;
    std::vector<char> block(static_cast<std::size_t>(block_records * record_size));
    for (std::int64_t first = 0; first < records; first += block_records) {
        const std::int64_t wanted = std::min(block_records, records - first) * record_size;
        std::int64_t got = 0;
        // A read may return fewer bytes than asked, so reading goes on until the block is full; a
        // zero count means the file ended before the record count taken from its size.
        while (got < wanted) {
            const auto read =
                read_at(book, first * record_size + got, block.data() + got, wanted - got);
            if (read.failure) {
                return "read error: " + read.failure->cause;
            }
            const std::int64_t count = read.value;
            if (count == 0) {
                return "the book grew shorter while it was read";
            }
            got += count;
        }
        for (std::int64_t offset = 0; offset < wanted; offset += record_size) {
            each(block.data() + offset);
        }
    }
    return {};
}

// A record's two fields folded into a running hash that depends on their
// order, so that values trading places are seen too.
std::uint64_t fold(std::uint64_t hash, std::int32_t frequency, std::int32_t learning_value) {
    // Frequency fills the high 32 bits and the learning value the low, so swapped fields give
    // different input; multiplying after the xor makes the result depend on the order records are
    // folded in.
    const std::uint64_t fields = (std::uint64_t{static_cast<std::uint32_t>(frequency)} << 32) |
                                 static_cast<std::uint32_t>(learning_value);
    hash = (hash ^ fields) * 0x9E3779B97F4A7C15u;
    return hash ^ (hash >> 29);
}

// What the first read saw, to compare the second with.
struct sweep_summary {
    std::uint64_t hash = 0;
    std::uint32_t low_key = 0xFFFFFFFFu;
    std::uint32_t high_key = 0;
};

void add_to(sweep_summary& summary, std::int32_t frequency, std::int32_t learning_value,
            std::uint32_t key) {
    summary.hash = fold(summary.hash, frequency, learning_value);
    summary.low_key = std::min(summary.low_key, key);
    summary.high_key = std::max(summary.high_key, key);
}

}  // namespace

std::optional<thresholds> quartile_thresholds(std::int32_t p25, std::int32_t p50,
                                              std::int32_t p75) {
    // Worked in 64 bits so that p + 1 cannot overflow: p25 10, p50 10 and p75 40 give 11, 12 and
    // 41; a negative p25 gives t1 1; p75 at the int32 maximum gives 2147483648 and so nullopt.
    const std::int64_t t1 = std::max<std::int64_t>(1, std::int64_t{p25} + 1);
    const std::int64_t t2 = std::max(t1 + 1, std::int64_t{p50} + 1);
    const std::int64_t t3 = std::max(t2 + 1, std::int64_t{p75} + 1);
    if (t3 > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return thresholds{static_cast<std::int32_t>(t1), static_cast<std::int32_t>(t2),
                      static_cast<std::int32_t>(t3)};
}

scan_outcome scan_book(const book_file& book, const std::optional<thresholds>& limits,
                       void (*between_sweeps)()) {
    book_scan scan;
    const auto size = file_size(book);
    if (size.failure) {
        return {std::nullopt, "cannot get its size: " + size.failure->cause};
    }
    scan.size = size.value;
    // Bytes past the last whole record count in size but are never read; a book shorter than one
    // record returns a scan of zeros at once.
    scan.records = size.value / record_size;
    if (scan.records == 0) {
        return {scan, {}};
    }

    std::vector<std::int64_t> high_counts(halves);
    sweep_summary first;
    std::string failure = sweep(book, scan.records, [&](const char* record) {
        const std::int32_t frequency = stored_frequency(record);
        const std::int32_t learning_value = stored_learning_value(record);
        const std::uint32_t key = order_key(frequency);
        ++high_counts[key >> 16];
        add_to(first, frequency, learning_value, key);
        ++scan.spread[spread_slot(frequency)];
        const bool usual = learning_value >= 0 && learning_value <= 3;
        ++scan.current[usual ? static_cast<std::size_t>(learning_value) : other_learning_value];
        if (limits) {
            const std::int32_t value =
                learning_value_for(frequency, limits->t1, limits->t2, limits->t3);
            ++scan.preview[static_cast<std::size_t>(value)];
            scan.would_change += value != learning_value ? 1 : 0;
        }
    });
    if (!failure.empty()) {
        return {std::nullopt, failure};
    }
    scan.min_frequency = from_order_key(first.low_key);
    scan.max_frequency = from_order_key(first.high_key);
    if (between_sweeps != nullptr) {
        between_sweeps();
    }

    // Each wanted rank's high half, and its rank among the records there.
    struct wanted_rank {
        std::size_t high = 0;
        std::int64_t rank_within = 0;
    };
    std::array<wanted_rank, shown_percentiles.size()> wanted{};
    for (std::size_t i = 0; i < shown_percentiles.size(); ++i) {
        // Nearest rank, rounded up and at least 1: with 10 records, p25 gives (250 + 99) / 100 =
        // 3, the third smallest.
        const std::int64_t rank =
            std::max<std::int64_t>(1, (scan.records * shown_percentiles[i] + 99) / 100);
        std::int64_t below = 0;
        std::size_t high = 0;
        // Whole halves are added while they end below the rank; the half where the running count
        // reaches it holds the rank, and rank - below is its place there.
        while (high + 1 < halves && below + high_counts[high] < rank) {
            below += high_counts[high++];
        }
        wanted[i] = {high, rank - below};
    }

    // One low-half histogram per distinct high half that holds a wanted rank;
    // and for the suggested thresholds, the halves just above p25's and
    // p50's, and the one of 0 to 65535, where they land when raised.
    std::vector<std::size_t> highs;
    const auto want_half = [&highs](std::size_t high) {
        // Each half is kept once, and high + 1 is dropped when high is already the last half.
        if (high < halves && std::find(highs.begin(), highs.end(), high) == highs.end()) {
            highs.push_back(high);
        }
    };
    for (const auto& w : wanted) {
        want_half(w.high);
    }
    // The thresholds less one are max(0, p25), max(t1, p50) and max(t2, p75), so they fall in a
    // quartile's half, the half above it when adding 1 or 2 carries, or the half holding 0, 1 and
    // 2.
    want_half(wanted[quartile_index(25)].high + 1);
    want_half(wanted[quartile_index(50)].high + 1);
    want_half(order_key(0) >> 16);
    std::vector<std::vector<std::int64_t>> low_counts(highs.size(),
                                                      std::vector<std::int64_t>(halves));
    // Small entries keep this table in the processor's cache.
    std::vector<std::int8_t> slot_of_high(halves, -1);
    for (std::size_t i = 0; i < highs.size(); ++i) {
        slot_of_high[highs[i]] = static_cast<std::int8_t>(i);
    }
    // The high halves are counted again so a change that keeps the hash and extremes alike still
    // shows.
    std::vector<std::int64_t> high_counts_again(halves);
    sweep_summary second;
    failure = sweep(book, scan.records, [&](const char* record) {
        const std::int32_t frequency = stored_frequency(record);
        const std::uint32_t key = order_key(frequency);
        add_to(second, frequency, stored_learning_value(record), key);
        ++high_counts_again[key >> 16];
        const std::int8_t slot = slot_of_high[key >> 16];
        if (slot >= 0) {
            ++low_counts[static_cast<std::size_t>(slot)][key & 0xFFFFu];
        }
    });
    if (!failure.empty()) {
        return {std::nullopt, failure};
    }
    if (second.hash != first.hash || second.low_key != first.low_key ||
        second.high_key != first.high_key || high_counts_again != high_counts) {
        return {std::nullopt, "the book changed while it was read; run it again"};
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& counts = low_counts[static_cast<std::size_t>(slot_of_high[wanted[i].high])];
        std::int64_t below = 0;
        std::size_t low = 0;
        while (low < halves && below + counts[low] < wanted[i].rank_within) {
            below += counts[low++];
        }
        // Running past the last low value means the half held fewer records than its rank needs,
        // which is taken as a change.
        if (low == halves) {
            return {std::nullopt, "the book changed while it was read; run it again"};
        }
        // Joining the halves gives the key back: high 0x8000 with low 5 gives 0x80000005, the
        // frequency 5.
        scan.percentiles[i] =
            from_order_key(static_cast<std::uint32_t>((wanted[i].high << 16) | low));
    }

    // Records with a frequency of at most `frequency`, from the histograms:
    // every suggested threshold less one lies in a half that has its own.
    const auto at_most = [&](std::int32_t frequency) -> std::optional<std::int64_t> {
        const std::uint32_t key = order_key(frequency);
        const std::size_t high = key >> 16;
        if (slot_of_high[high] < 0) {
            return std::nullopt;
        }
        std::int64_t count = 0;
        // Halves below count whole from the first histogram, then the low histogram adds values up
        // to and including the key's own low half; a half without a low histogram gives nullopt.
        for (std::size_t h = 0; h < high; ++h) {
            count += high_counts[h];
        }
        const auto& lows = low_counts[static_cast<std::size_t>(slot_of_high[high])];
        for (std::size_t low = 0; low <= (key & 0xFFFFu); ++low) {
            count += lows[low];
        }
        return count;
    };
    scan.suggested = quartile_thresholds(scan.percentiles[quartile_index(25)],
                                         scan.percentiles[quartile_index(50)],
                                         scan.percentiles[quartile_index(75)]);
    if (scan.suggested) {
        const auto below_t1 = at_most(scan.suggested->t1 - 1);
        const auto below_t2 = at_most(scan.suggested->t2 - 1);
        const auto below_t3 = at_most(scan.suggested->t3 - 1);
        if (!below_t1 || !below_t2 || !below_t3) {
            return {std::nullopt, "cannot count the suggested shares"};
        }
        // Differences of the running counts give the shares: 100 records with 25, 50 and 75 at or
        // below t1 - 1, t2 - 1 and t3 - 1 give 25 each.
        scan.suggested_shares = {*below_t1, *below_t2 - *below_t1, *below_t3 - *below_t2,
                                 scan.records - *below_t3};
    }
    return {scan, {}};
}
