#include "bookinfo/book_scan.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>
#include <vector>

#include "book/book.h"
#include "book/rule.h"
#include "console/progress.h"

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

// What the reads show of their progress: on `line` where there is one, in
// bytes, after the `before` bytes of the reads before.
struct reads_shown {
    progress_line* line = nullptr;
    std::int64_t before = 0;
};

// Calls `each` with a pointer to every whole record's bytes, in book order,
// reading blocks of whole records, and shows the progress after each. The
// failure text when a read fails or the book ends early; empty when every
// record was read.
template <typename Each>
std::string sweep(const book_file& book, std::int64_t records, reads_shown shown, Each each) {
    constexpr std::int64_t block_records = 1 << 16;
    std::vector<char> block(static_cast<std::size_t>(block_records * record_size));
    for (std::int64_t first = 0; first < records; first += block_records) {
        const std::int64_t wanted = std::min(block_records, records - first) * record_size;
        const auto read = read_fully(book, first * record_size, block.data(), wanted);
        if (read.failure) {
            return "read error: " + read.failure->cause;
        }
        if (read.value < wanted) {
            return "the book grew shorter while it was read";
        }
        for (std::int64_t offset = 0; offset < wanted; offset += record_size) {
            each(block.data() + offset);
        }
        if (shown.line != nullptr) {
            show_progress(*shown.line, shown.before + first * record_size + wanted);
        }
    }
    return {};
}

// A record's two fields folded into a running hash that depends on their
// order, so that values trading places are seen too.
std::uint64_t fold(std::uint64_t hash, std::int32_t frequency, std::int32_t learning_value) {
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

// The order of two candidates' shares: the largest first, then the next.
std::array<std::int64_t, 4> largest_first(std::array<std::int64_t, 4> shares) {
    std::sort(shares.begin(), shares.end(), std::greater<>());
    return shares;
}

bool better(const suggestion& a, const suggestion& b) {
    const auto a_key = largest_first(a.shares);
    const auto b_key = largest_first(b.shares);
    if (a_key != b_key) {
        return a_key < b_key;
    }
    return std::tie(a.limits.t1, a.limits.t2, a.limits.t3) <
           std::tie(b.limits.t1, b.limits.t2, b.limits.t3);
}

constexpr std::int64_t int_max = std::numeric_limits<std::int32_t>::max();

// Every placement of the cuts, where there are too few runs for four
// shares and some must stay empty; a cut at `p` falls just before run p.
std::optional<suggestion> few_runs(const std::vector<frequency_run>& runs,
                                   const std::vector<std::int64_t>& before) {
    const std::size_t k = runs.size();
    const auto lowest = [&](std::size_t p) -> std::int64_t {
        return p == 0 ? least_threshold : least_threshold_above(runs[p - 1].high);
    };
    const auto highest = [&](std::size_t p) -> std::int64_t {
        return p == k ? int_max : greatest_threshold_reached_by(runs[p].low);
    };
    std::optional<suggestion> best;
    for (std::size_t p1 = 0; p1 <= k; ++p1) {
        for (std::size_t p2 = p1; p2 <= k; ++p2) {
            for (std::size_t p3 = p2; p3 <= k; ++p3) {
                const std::int64_t t1 = lowest(p1);
                const std::int64_t t2 = std::max(lowest(p2), t1 + 1);
                const std::int64_t t3 = std::max(lowest(p3), t2 + 1);
                if (t1 > highest(p1) || t2 > highest(p2) || t3 > highest(p3)) {
                    continue;
                }
                const std::int64_t n = before[k];
                const suggestion candidate{
                    {static_cast<std::int32_t>(t1), static_cast<std::int32_t>(t2),
                     static_cast<std::int32_t>(t3)},
                    {before[p1], before[p2] - before[p1], before[p3] - before[p2], n - before[p3]}};
                if (!best || better(candidate, *best)) {
                    best = candidate;
                }
            }
        }
    }
    return best;
}

}  // namespace

std::optional<suggestion> suggest_thresholds(const std::vector<frequency_run>& given) {
    // No threshold falls between frequencies of 0 and below: one run.
    std::vector<frequency_run> runs;
    for (const frequency_run& run : given) {
        if (!runs.empty() && run.low <= 0) {
            runs.back().high = run.high;
            runs.back().count += run.count;
        } else {
            runs.push_back(run);
        }
    }
    const std::size_t k = runs.size();
    std::vector<std::int64_t> before(k + 1);  // records in the runs before each
    for (std::size_t p = 0; p < k; ++p) {
        before[p + 1] = before[p] + runs[p].count;
    }
    if (k < 4) {
        return k == 0 ? std::nullopt : few_runs(runs, before);
    }
    // With four runs or more no share need be empty, and the best leaves
    // none empty: each cut falls between runs, one apart from the next.
    // For each middle cut, the best cut on either side halves its part most
    // nearly; any other gives a more uneven pair, and so more uneven shares.
    const std::int64_t n = before[k];
    const auto halving = [&](std::size_t first, std::size_t last, std::int64_t from,
                             std::int64_t to) {
        // The first cut at or past the middle of from..to, or the one before.
        const auto at = std::lower_bound(before.begin() + static_cast<std::ptrdiff_t>(first),
                                         before.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                         from + (to - from + 1) / 2);
        std::size_t p = static_cast<std::size_t>(at - before.begin());
        const auto worse_part = [&](std::size_t q) {
            return std::max(before[q] - from, to - before[q]);
        };
        if (p > last || (p > first && worse_part(p - 1) <= worse_part(p))) {
            --p;
        }
        return p;
    };
    std::optional<suggestion> best;
    for (std::size_t p2 = 2; p2 + 2 <= k; ++p2) {
        const std::size_t p1 = halving(1, p2 - 1, 0, before[p2]);
        const std::size_t p3 = halving(p2 + 1, k - 1, before[p2], n);
        const auto threshold = [&](std::size_t p) {
            return static_cast<std::int32_t>(least_threshold_above(runs[p - 1].high));
        };
        const suggestion candidate{
            {threshold(p1), threshold(p2), threshold(p3)},
            {before[p1], before[p2] - before[p1], before[p3] - before[p2], n - before[p3]}};
        if (!best || better(candidate, *best)) {
            best = candidate;
        }
    }
    return best;
}

bool near_equal(const suggestion& suggested, std::int64_t records) {
    const std::int64_t largest =
        *std::max_element(suggested.shares.begin(), suggested.shares.end());
    return largest <= (records + 3) / 4 || largest * 10 <= records * 3;
}

namespace {

// Low-half histograms for some high halves, each told apart in full.
struct told_apart {
    std::vector<std::size_t> highs;
    std::vector<std::vector<std::int64_t>> lows;
    // Small entries keep this table in the processor's cache.
    std::vector<std::int8_t> slot_of_high = std::vector<std::int8_t>(halves, -1);
};

void tell_apart(told_apart& told, std::size_t high) {
    if (told.slot_of_high[high] < 0) {
        told.slot_of_high[high] = static_cast<std::int8_t>(told.highs.size());
        told.highs.push_back(high);
        told.lows.emplace_back(halves);
    }
}

// One more read that fills the histograms of `told` from `first_new` on, and
// checks that the book is still what the first read saw.
std::string read_again(const book_file& book, std::int64_t records, told_apart& told,
                       std::size_t first_new, const sweep_summary& first,
                       const std::vector<std::int64_t>& high_counts, reads_shown shown) {
    std::vector<std::int8_t> fill(halves, -1);
    for (std::size_t i = first_new; i < told.highs.size(); ++i) {
        fill[told.highs[i]] = static_cast<std::int8_t>(i);
    }
    std::vector<std::int64_t> high_counts_again(halves);
    sweep_summary again;
    const std::string failure = sweep(book, records, shown, [&](const char* record) {
        const std::int32_t frequency = stored_frequency(record);
        const std::uint32_t key = order_key(frequency);
        add_to(again, frequency, stored_learning_value(record), key);
        ++high_counts_again[key >> 16];
        const std::int8_t slot = fill[key >> 16];
        if (slot >= 0) {
            ++told.lows[static_cast<std::size_t>(slot)][key & 0xFFFFu];
        }
    });
    if (!failure.empty()) {
        return failure;
    }
    if (again.hash != first.hash || again.low_key != first.low_key ||
        again.high_key != first.high_key || high_counts_again != high_counts) {
        return "the book changed while it was read; run it again";
    }
    return {};
}

// What the first read saw of each high half: how many records, and the
// least and the greatest low half among them.
struct half_counts {
    std::vector<std::int64_t> records = std::vector<std::int64_t>(halves);
    std::vector<std::uint16_t> least = std::vector<std::uint16_t>(halves, 0xFFFF);
    std::vector<std::uint16_t> greatest = std::vector<std::uint16_t>(halves, 0);
};

// The book's frequencies as runs: one per frequency in the halves told
// apart, one per other high half that holds any.
std::vector<frequency_run> runs_of(const half_counts& seen, const told_apart& told) {
    const std::vector<std::int64_t>& high_counts = seen.records;
    std::vector<frequency_run> runs;
    for (std::size_t high = 0; high < halves; ++high) {
        if (high_counts[high] == 0) {
            continue;
        }
        const std::int8_t slot = told.slot_of_high[high];
        if (slot < 0) {
            const auto start = static_cast<std::uint32_t>(high << 16);
            runs.push_back({from_order_key(start | seen.least[high]),
                            from_order_key(start | seen.greatest[high]), high_counts[high]});
            continue;
        }
        const auto& lows = told.lows[static_cast<std::size_t>(slot)];
        for (std::size_t low = 0; low < halves; ++low) {
            if (lows[low] > 0) {
                const std::int32_t frequency =
                    from_order_key(static_cast<std::uint32_t>((high << 16) | low));
                runs.push_back({frequency, frequency, lows[low]});
            }
        }
    }
    return runs;
}

// The high halves of the runs of `runs` that were not told apart (spans of
// more than one frequency) and that hold the records where a cut of
// `suggested` would halve the two shares beside it: the best cuts lie there.
std::vector<std::size_t> halves_to_tell_apart(const suggestion& suggested,
                                              const std::vector<frequency_run>& runs) {
    std::vector<std::size_t> wanted;
    const auto want = [&](const frequency_run& run) {
        const std::size_t high = order_key(run.low) >> 16;
        if (run.low < run.high && std::find(wanted.begin(), wanted.end(), high) == wanted.end()) {
            wanted.push_back(high);
        }
    };
    const auto& shares = suggested.shares;
    const std::int64_t c1 = shares[0];
    const std::int64_t c2 = c1 + shares[1];
    const std::int64_t c3 = c2 + shares[2];
    const std::int64_t n = c3 + shares[3];
    for (const std::int64_t middle : {c2 / 2, (c1 + c3) / 2, (c2 + n) / 2}) {
        // The runs of the records just before and after the middle.
        std::int64_t below = 0;
        for (const frequency_run& run : runs) {
            if (below > middle) {
                break;
            }
            if (below + run.count >= middle) {
                want(run);
            }
            below += run.count;
        }
    }
    return wanted;
}

}  // namespace

scan_outcome scan_book(const book_file& book, const scan_options& options) {
    const std::optional<thresholds>& limits = options.limits;
    progress_line* const progress = options.progress;
    book_scan scan;
    const auto size = file_size(book);
    if (size.failure) {
        return {std::nullopt, "cannot get its size: " + size.failure->cause};
    }
    scan.size = size.value;
    scan.records = size.value / record_size;
    if (scan.records == 0) {
        return {scan, {}};
    }
    const std::int64_t whole = scan.records * record_size;
    if (progress != nullptr) {
        progress->total = 2 * whole;
        progress->one_read = whole;
    }

    half_counts seen;
    std::vector<std::int64_t>& high_counts = seen.records;
    sweep_summary first;
    std::string failure = sweep(book, scan.records, {progress, 0}, [&](const char* record) {
        const std::int32_t frequency = stored_frequency(record);
        const std::int32_t learning_value = stored_learning_value(record);
        const std::uint32_t key = order_key(frequency);
        const std::size_t high = key >> 16;
        const auto low = static_cast<std::uint16_t>(key & 0xFFFFu);
        ++high_counts[high];
        seen.least[high] = std::min(seen.least[high], low);
        seen.greatest[high] = std::max(seen.greatest[high], low);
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
    scan.reads = 1;
    scan.min_frequency = from_order_key(first.low_key);
    scan.max_frequency = from_order_key(first.high_key);
    if (options.after_first_read) {
        options.after_first_read();
    }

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

    // The halves of the wanted ranks, and those where the cuts that suit the
    // high halves alone would halve the shares beside them.
    told_apart told;
    for (const auto& w : wanted) {
        tell_apart(told, w.high);
    }
    const std::vector<frequency_run> lumps = runs_of(seen, told_apart{});
    for (const std::size_t high : halves_to_tell_apart(*suggest_thresholds(lumps), lumps)) {
        tell_apart(told, high);
    }
    failure = read_again(book, scan.records, told, 0, first, high_counts, {progress, whole});
    if (!failure.empty()) {
        return {std::nullopt, failure};
    }
    scan.reads = 2;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& counts = told.lows[static_cast<std::size_t>(told.slot_of_high[wanted[i].high])];
        std::int64_t below = 0;
        std::size_t low = 0;
        while (low < halves && below + counts[low] < wanted[i].rank_within) {
            below += counts[low++];
        }
        if (low == halves) {
            return {std::nullopt, "the book changed while it was read; run it again"};
        }
        scan.percentiles[i] =
            from_order_key(static_cast<std::uint32_t>((wanted[i].high << 16) | low));
    }

    std::vector<frequency_run> runs = runs_of(seen, told);
    scan.suggested = suggest_thresholds(runs);
    // Repeated frequencies can move the best cuts away from where the second
    // read looked, into halves it did not tell apart.
    const std::vector<std::size_t> more = halves_to_tell_apart(*scan.suggested, runs);
    if (!more.empty()) {
        const std::size_t first_new = told.highs.size();
        for (const std::size_t high : more) {
            tell_apart(told, high);
        }
        if (progress != nullptr) {
            progress->total += whole;
        }
        failure = read_again(book, scan.records, told, first_new, first, high_counts,
                             {progress, 2 * whole});
        if (!failure.empty()) {
            return {std::nullopt, failure};
        }
        scan.reads = 3;
        runs = runs_of(seen, told);
        scan.suggested = suggest_thresholds(runs);
    }
    return {scan, {}};
}
