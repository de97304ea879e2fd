#include "book_scan.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "book.h"
#include "update.h"

std::size_t spread_slot(std::int32_t frequency) {
    return frequency <= 0 ? 0 : std::bit_width(static_cast<std::uint32_t>(frequency));
}

namespace {

// Frequencies as unsigned keys in the same order, so that their high and low
// halves index histograms.
std::uint32_t order_key(std::int32_t frequency) {
    return static_cast<std::uint32_t>(frequency) ^ 0x80000000u;
}

std::int32_t from_order_key(std::uint32_t key) {
    return static_cast<std::int32_t>(key ^ 0x80000000u);
}

constexpr std::size_t halves = std::size_t{1} << 16;

// Calls `each` with a pointer to every whole record's bytes, in book order,
// reading blocks of whole records. The failure text when a read fails or the
// book ends early; empty when every record was read.
template <typename Each>
std::string sweep(book_file book, std::int64_t records, Each each) {
    constexpr std::int64_t block_records = 1 << 16;
    std::vector<char> block(static_cast<std::size_t>(block_records * record_size));
    for (std::int64_t first = 0; first < records; first += block_records) {
        const std::int64_t wanted = std::min(block_records, records - first) * record_size;
        std::int64_t got = 0;
        while (got < wanted) {
            const std::int64_t count =
                read_at(book, first * record_size + got, block.data() + got, wanted - got);
            if (count < 0) {
                return "read error: " + last_failure_reason();
            }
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

}  // namespace

scan_outcome scan_book(book_file book, const std::optional<thresholds>& limits) {
    book_scan scan;
    const auto size = file_size(book);
    if (!size) {
        return {std::nullopt, "cannot get its size: " + last_failure_reason()};
    }
    scan.size = *size;
    scan.records = *size / record_size;
    if (scan.records == 0) {
        return {scan, {}};
    }

    std::vector<std::int64_t> high_counts(halves);
    std::uint32_t low_key = 0xFFFFFFFFu;
    std::uint32_t high_key = 0;
    std::string failure = sweep(book, scan.records, [&](const char* record) {
        const std::int32_t frequency = stored_frequency(record);
        const std::int32_t learning_value = stored_learning_value(record);
        const std::uint32_t key = order_key(frequency);
        ++high_counts[key >> 16];
        low_key = std::min(low_key, key);
        high_key = std::max(high_key, key);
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
    scan.min_frequency = from_order_key(low_key);
    scan.max_frequency = from_order_key(high_key);

    // Each wanted rank's high half, and its rank among the records there.
    struct wanted_rank {
        std::size_t high = 0;
        std::int64_t rank_within = 0;
    };
    std::array<wanted_rank, shown_percentiles.size()> wanted{};
    for (std::size_t i = 0; i < shown_percentiles.size(); ++i) {
        const std::int64_t rank =
            std::max<std::int64_t>(1, (scan.records * shown_percentiles[i] + 99) / 100);
        std::int64_t below = 0;
        std::size_t high = 0;
        while (high + 1 < halves && below + high_counts[high] < rank) {
            below += high_counts[high++];
        }
        wanted[i] = {high, rank - below};
    }

    // One low-half histogram per distinct high half that holds a wanted rank.
    std::vector<std::size_t> highs;
    for (const auto& w : wanted) {
        if (std::find(highs.begin(), highs.end(), w.high) == highs.end()) {
            highs.push_back(w.high);
        }
    }
    std::vector<std::vector<std::int64_t>> low_counts(highs.size(),
                                                      std::vector<std::int64_t>(halves));
    // Small entries keep this table in the processor's cache.
    std::vector<std::int8_t> slot_of_high(halves, -1);
    for (std::size_t i = 0; i < highs.size(); ++i) {
        slot_of_high[highs[i]] = static_cast<std::int8_t>(i);
    }
    failure = sweep(book, scan.records, [&](const char* record) {
        const std::uint32_t key = order_key(stored_frequency(record));
        const std::int8_t slot = slot_of_high[key >> 16];
        if (slot >= 0) {
            ++low_counts[static_cast<std::size_t>(slot)][key & 0xFFFFu];
        }
    });
    if (!failure.empty()) {
        return {std::nullopt, failure};
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& counts = low_counts[static_cast<std::size_t>(slot_of_high[wanted[i].high])];
        std::int64_t below = 0;
        std::size_t low = 0;
        while (low < halves && below + counts[low] < wanted[i].rank_within) {
            below += counts[low++];
        }
        if (low == halves) {
            return {std::nullopt, "the book changed while it was read"};
        }
        scan.percentiles[i] =
            from_order_key(static_cast<std::uint32_t>((wanted[i].high << 16) | low));
    }
    return {scan, {}};
}
