#include "bookinfo/book_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

#include "booklearn/update.h"
#include "test_support.h"

namespace {

constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

TEST(SpreadSlot, GroupsByOrderOfMagnitude) {
    const std::pair<std::int32_t, std::size_t> cases[] = {
        {int_min, 0}, {-1, 0}, {0, 0}, {1, 1},        {2, 2},       {3, 2},
        {4, 3},       {7, 3},  {8, 4}, {1 << 30, 31}, {int_max, 31}};
    for (const auto& [frequency, slot] : cases) {
        EXPECT_EQ(spread_slot(frequency), slot) << frequency;
    }
}

std::array<std::int32_t, 3> limits_of(const suggestion& s) {
    return {s.limits.t1, s.limits.t2, s.limits.t3};
}

// The runs of single frequencies of sorted `frequencies`.
std::vector<frequency_run> runs_of(const std::vector<std::int32_t>& sorted) {
    std::vector<frequency_run> runs;
    for (const std::int32_t f : sorted) {
        if (runs.empty() || runs.back().low != f) {
            runs.push_back({f, f, 0});
        }
        ++runs.back().count;
    }
    return runs;
}

book_scan scan_of(const fs::path& path, const std::optional<thresholds>& limits = {}) {
    open_outcome book = open_book_file(path.string().c_str(), book_access::read_only);
    EXPECT_EQ(book.result, open_result::opened) << book.reason;
    const scan_outcome outcome = scan_book(book.file, {.limits = limits});
    close_book_file(book.file);
    EXPECT_TRUE(outcome.scan) << outcome.failure;
    return outcome.scan.value_or(book_scan{});
}

// The figures from the sweeps must be those of sorting every frequency: on
// books of one record, of duplicates, of negatives and the 32-bit extremes,
// and on one larger than a block so the sweeps read several.
TEST(ScanBook, FiguresEqualThoseOfASort) {
    temp_dir dir;
    std::mt19937 random(81);
    std::vector<std::vector<std::int32_t>> books = {
        {42},
        {int_min, int_max},
        {7, 7, 7, 7, 7},
        {int_max, int_max, int_min, 0, -1, 1, int_min, 65536, 65535, -65536, -65537},
    };
    const auto spread_of = [&](std::size_t count, auto draw) {
        std::vector<std::int32_t> frequencies(count);
        for (auto& f : frequencies) {
            f = draw();
        }
        return frequencies;
    };
    std::uniform_int_distribution<std::int32_t> any(int_min, int_max);
    std::uniform_int_distribution<std::int32_t> few(-3, 3);
    std::uniform_int_distribution<std::int32_t> near_zero(-70000, 70000);
    books.push_back(spread_of(1000, [&] { return any(random); }));
    books.push_back(spread_of(999, [&] { return few(random); }));
    books.push_back(spread_of(150'000, [&] { return near_zero(random); }));
    books.push_back(spread_of(70'001, [&] {
        const int pick = static_cast<int>(random() % 4);
        return pick == 0 ? int_min : pick == 1 ? int_max : few(random);
    }));

    for (const auto& frequencies : books) {
        write_file(dir.path / "book", random_book(frequencies, 83) + "xyz");
        const book_scan scan = scan_of(dir.path / "book");
        std::vector<std::int32_t> sorted = frequencies;
        std::sort(sorted.begin(), sorted.end());
        const auto n = static_cast<std::int64_t>(sorted.size());
        EXPECT_EQ(scan.records, n);
        EXPECT_EQ(scan.size, n * 20 + 3);
        EXPECT_EQ(scan.min_frequency, sorted.front());
        EXPECT_EQ(scan.max_frequency, sorted.back());
        for (std::size_t i = 0; i < shown_percentiles.size(); ++i) {
            const std::int64_t rank =
                std::max<std::int64_t>(1, (n * shown_percentiles[i] + 99) / 100);  // nearest rank
            EXPECT_EQ(scan.percentiles[i], sorted[static_cast<std::size_t>(rank - 1)])
                << "p" << shown_percentiles[i] << " of " << n << " records";
        }
        std::int64_t spread_total = 0;
        for (const std::int64_t count : scan.spread) {
            spread_total += count;
        }
        EXPECT_EQ(spread_total, n);

        // The suggestion is the chooser's over every frequency told apart.
        const auto exact = suggest_thresholds(runs_of(sorted));
        ASSERT_TRUE(exact && scan.suggested);
        EXPECT_EQ(limits_of(*scan.suggested), limits_of(*exact)) << n << " records";
        EXPECT_EQ(scan.suggested->shares, exact->shares) << n << " records";
    }
}

// Every threshold that is the lowest of some placement of the cuts: 1 to 3,
// and one to three above each frequency.
suggestion brute_force(const std::vector<std::int32_t>& frequencies) {
    std::set<std::int64_t> candidates = {1, 2, 3};
    for (const std::int32_t f : frequencies) {
        for (std::int64_t d = 1; d <= 3; ++d) {
            if (f + d >= 1 && f + d <= int_max) {
                candidates.insert(f + d);
            }
        }
    }
    const std::vector<std::int64_t> t(candidates.begin(), candidates.end());
    std::optional<suggestion> best;
    std::array<std::int64_t, 4> best_key{};
    for (std::size_t a = 0; a < t.size(); ++a) {
        for (std::size_t b = a + 1; b < t.size(); ++b) {
            for (std::size_t c = b + 1; c < t.size(); ++c) {
                suggestion s{{static_cast<std::int32_t>(t[a]), static_cast<std::int32_t>(t[b]),
                              static_cast<std::int32_t>(t[c])},
                             {}};
                for (const std::int32_t f : frequencies) {
                    ++s.shares[static_cast<std::size_t>(
                        learning_value_for(f, s.limits.t1, s.limits.t2, s.limits.t3))];
                }
                auto key = s.shares;
                std::sort(key.begin(), key.end(), std::greater<>());
                // Candidates come in increasing order: only a strictly
                // better split replaces the lowest thresholds found.
                if (!best || key < best_key) {
                    best = s;
                    best_key = key;
                }
            }
        }
    }
    return *best;
}

// The chooser against a search of every candidate, on small books drawn to
// hold many repeats, frequencies of 0 and below, and ones at the top of the
// range where no threshold fits above them.
TEST(SuggestThresholds, EqualsASearchOfEveryCandidate) {
    std::mt19937 random(97);
    const std::vector<std::pair<std::int32_t, std::int32_t>> ranges = {
        {-3, 8}, {0, 3}, {1, 1}, {-2, 0}, {int_max - 4, int_max}, {1, 40}};
    for (int round = 0; round < 600; ++round) {
        const auto& range = ranges[static_cast<std::size_t>(round) % ranges.size()];
        std::uniform_int_distribution<std::int32_t> draw(range.first, range.second);
        std::vector<std::int32_t> frequencies(1 + random() % 10);
        for (auto& f : frequencies) {
            f = random() % 3 == 0 ? range.first : draw(random);
        }
        std::sort(frequencies.begin(), frequencies.end());
        const suggestion expected = brute_force(frequencies);
        const auto got = suggest_thresholds(runs_of(frequencies));
        ASSERT_TRUE(got);
        std::string book;
        for (const std::int32_t f : frequencies) {
            book += std::to_string(f) + " ";
        }
        EXPECT_EQ(limits_of(*got), limits_of(expected)) << book;
        EXPECT_EQ(got->shares, expected.shares) << book;
    }
    EXPECT_FALSE(suggest_thresholds({}));
}

TEST(SuggestThresholds, SaysWhenRepeatsStandInTheWay) {
    const struct {
        std::vector<std::int32_t> frequencies;
        std::array<std::int32_t, 3> limits;
        std::array<std::int64_t, 4> shares;
        bool near_equal;
    } cases[] = {
        // Every record alike: nothing to split.
        {std::vector<std::int32_t>(1000, 1000), {1, 2, 3}, {0, 0, 0, 1000}, false},
        // Six in ten at 0: the rest split in three, none left empty.
        {{0, 0, 0, 0, 0, 0, 5, 6, 7, 8}, {1, 6, 7}, {6, 1, 1, 2}, false},
        {{-5, 0, 0, 0, 0, 0, 0, 1, 2, 3}, {1, 2, 3}, {7, 1, 1, 1}, false},
        // Two frequencies: two shares stay empty, and 2147483647 keeps T3 below it.
        {{1, 1, int_max, int_max}, {1, 2, 3}, {0, 2, 0, 2}, false},
        {{4, 5, 6, 7}, {5, 6, 7}, {1, 1, 1, 1}, true},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 7, 10}, {3, 3, 3, 3}, true},
        // Six records: a share of two is as small as the largest can be.
        {{1, 2, 3, 4, 5, 6}, {2, 3, 5}, {1, 1, 2, 2}, true},
        // 28 records of 100 alike: still near-equal, within 30%.
        {[] {
             std::vector<std::int32_t> f(28, 100);
             for (std::int32_t i = 1; i <= 72; ++i) {
                 f.insert(f.begin() + i - 1, i);
             }
             return f;
         }(),
         {25, 49, 73},
         {24, 24, 24, 28},
         true},
        // One frequency heavier than a quarter.
        {{1, 2, 3, 4, 4, 4, 4, 4, 5, 6, 7, 8}, {4, 5, 7}, {3, 5, 2, 2}, false},
    };
    for (const auto& c : cases) {
        const auto got = suggest_thresholds(runs_of(c.frequencies));
        ASSERT_TRUE(got);
        EXPECT_EQ(limits_of(*got), c.limits) << c.frequencies.front();
        EXPECT_EQ(got->shares, c.shares) << c.frequencies.front();
        EXPECT_EQ(near_equal(*got, static_cast<std::int64_t>(c.frequencies.size())), c.near_equal)
            << c.frequencies.front();
    }
}

// A book whose frequencies lie within a few blocks is told apart in two
// reads, repeats or not, and so is one spread over the whole range. Repeats
// that the first read saw as one block can move the cuts away from where the
// second read looked: a third tells apart the blocks where they then fall.
TEST(ScanBook, AThirdReadOnlyWhereRepeatsCallForIt) {
    temp_dir dir;
    std::mt19937 random(99);
    std::uniform_int_distribution<std::int32_t> any(int_min, int_max);
    std::uniform_int_distribution<std::int32_t> small(1, 998);
    const auto book_of = [&](double zeros, auto draw) {
        std::vector<std::int32_t> frequencies(20'000);
        for (auto& f : frequencies) {
            f = std::uniform_real_distribution<double>(0, 1)(random) < zeros ? 0 : draw();
        }
        return frequencies;
    };
    const struct {
        std::vector<std::int32_t> frequencies;
        int reads;
    } cases[] = {
        {book_of(0.6, [&] { return small(random); }), 2},
        {book_of(0.0, [&] { return small(random); }), 2},
        {book_of(0.0, [&] { return any(random); }), 2},
        {book_of(0.0, [&] { return any(random); }), 2},
        {book_of(0.0, [&] { return any(random); }), 2},
        {book_of(0.0, [&] { return any(random); }), 2},
        {book_of(0.5, [&] { return any(random); }), 2},
        // Two frequencies close together, that the first read cannot tell
        // apart, each held by many records.
        {book_of(0.0,
                 [&] {
                     const std::int32_t f = any(random);
                     return f % 6 != 0 ? f : 391'258'357 + (f % 4 == 0 ? 3 : 0);
                 }),
         3},
    };
    for (const auto& c : cases) {
        write_file(dir.path / "book", random_book(c.frequencies, 101));
        const book_scan scan = scan_of(dir.path / "book");
        EXPECT_EQ(scan.reads, c.reads);
        std::vector<std::int32_t> sorted = c.frequencies;
        std::sort(sorted.begin(), sorted.end());
        const auto exact = suggest_thresholds(runs_of(sorted));
        ASSERT_TRUE(exact && scan.suggested);
        EXPECT_EQ(limits_of(*scan.suggested), limits_of(*exact));
        EXPECT_EQ(scan.suggested->shares, exact->shares);
    }
}

// The book changed between the two reads, the same way with counts kept:
// frequencies raised within one high half, or two records trading places.
TEST(ScanBook, ABookChangedBetweenItsReadsGivesNoFigures) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    std::vector<std::int32_t> frequencies(1000);
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        frequencies[i] = static_cast<std::int32_t>(i % 40);
    }
    const std::string before = random_book(frequencies, 85);
    std::string raised = before;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        if (frequency_at(before, i) == 35) {
            raised.replace(i * 20 + 12, 4, record_of("", 1000, 0).substr(12, 4));
        }
    }
    std::string swapped = before;
    swapped.replace(0, 20, before.substr(20, 20));
    swapped.replace(20, 20, before.substr(0, 20));
    for (const std::string& change : {raised, swapped}) {
        write_file(path, before);
        open_outcome book = open_book_file(path.string().c_str(), book_access::read_only);
        ASSERT_EQ(book.result, open_result::opened);
        const scan_outcome outcome =
            scan_book(book.file, {.after_first_read = [&] { write_file(path, change); }});
        close_book_file(book.file);
        EXPECT_FALSE(outcome.scan);
        EXPECT_EQ(outcome.failure, "the book changed while it was read; run it again");
    }
}

TEST(ScanBook, CountsLearningValuesNowAndAfterThresholds) {
    temp_dir dir;
    std::string book;
    const std::int32_t frequencies[] = {-1, 0, 4, 5, 9, 10, 19, 20, 500, 7};
    const std::int32_t values[] = {0, 0, 1, 1, 2, 3, 3, 3, 9, -4};
    for (std::size_t i = 0; i < std::size(frequencies); ++i) {
        book += record_of("abcdefghijkl", frequencies[i], values[i]);
    }
    write_file(dir.path / "book", book);
    const book_scan scan = scan_of(dir.path / "book", thresholds{5, 10, 20});
    EXPECT_EQ(scan.current, (std::array<std::int64_t, 5>{2, 2, 1, 3, 2}));
    EXPECT_EQ(scan.preview, (std::array<std::int64_t, 4>{3, 3, 2, 2}));
    // Unchanged: -1 and 0 hold 0 and get 0, 5 holds 1 and 20 holds 3.
    EXPECT_EQ(scan.would_change, 6);
}

TEST(ScanBook, EmptyAndShortBooksHaveNoRecords) {
    temp_dir dir;
    for (const std::size_t size : {0u, 19u}) {
        write_file(dir.path / "book", std::string(size, 'x'));
        const book_scan scan = scan_of(dir.path / "book");
        EXPECT_EQ(scan.records, 0);
        EXPECT_EQ(scan.size, static_cast<std::int64_t>(size));
    }
}

}  // namespace
