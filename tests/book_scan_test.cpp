/*
 * Checks the book scan against figures worked out by hand or by sorting. It covers the magnitude
 * slot of one frequency; the count, size, extremes, nearest-rank percentiles, spread and suggested
 * thresholds of whole books; and the thresholds built from three quartiles. Every scan runs on a
 * real file written into a temp directory and opened read-only, so it goes through the same
 * opening as the programs. One test passes scan_book a hook that rewrites the file between its two
 * reads, and expects the scan to refuse with a message.
 */
#include "book_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "test_support.h"
#include "update.h"

namespace {

constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

TEST(SpreadSlot, GroupsByOrderOfMagnitude) {
    // Slot 0 holds every frequency at or below zero. Above that, the slot is the count of binary
    // digits: 7 (111) is slot 3, 8 (1000) is slot 4, and both 1 << 30 and int_max, with 31 digits,
    // are slot 31.
    const std::pair<std::int32_t, std::size_t> cases[] = {
        {int_min, 0}, {-1, 0}, {0, 0}, {1, 1},        {2, 2},       {3, 2},
        {4, 3},       {7, 3},  {8, 4}, {1 << 30, 31}, {int_max, 31}};
    for (const auto& [frequency, slot] : cases) {
        EXPECT_EQ(spread_slot(frequency), slot) << frequency;
    }
}

// Opens the file read-only, scans it with the given thresholds if any, and closes it before
// returning. A failed open or scan is recorded as a test failure, and a default book_scan comes
// back in place of a missing scan.
book_scan scan_of(const fs::path& path, const std::optional<thresholds>& limits = {}) {
    open_outcome book = open_book_file(path.string().c_str(), book_access::read_only);
    EXPECT_EQ(book.result, open_result::opened) << book.reason;
    const scan_outcome outcome = scan_book(book.file, limits);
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
    // The hand-made books: a single record, the two 32-bit extremes, all duplicates, and a mix
    // around zero, the extremes and the 16-bit edge.
    std::vector<std::vector<std::int32_t>> books = {
        {42},
        {int_min, int_max},
        {7, 7, 7, 7, 7},
        {int_max, int_max, int_min, 0, -1, 1, int_min, 65536, 65535, -65536, -65537},
    };
    // Builds `count` frequencies, one call of `draw` each. Every random book below comes from the
    // one generator seeded with 81, so it is the same on each run.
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
        // A quarter of this book is int_min, a quarter int_max, and half lies in -3..3.
        const int pick = static_cast<int>(random() % 4);
        return pick == 0 ? int_min : pick == 1 ? int_max : few(random);
    }));

    for (const auto& frequencies : books) {
        // Three stray bytes after the records must not count as a record. That is why the size
        // below is n * 20 + 3 while the count stays n.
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
            // Nearest rank is ceil(n * p / 100), at least 1. With n = 11 and p = 25 it is (275 +
            // 99) / 100 = 3, so sorted[2]; with n = 1 every percentile is the one frequency.
            const std::int64_t rank =
                std::max<std::int64_t>(1, (n * shown_percentiles[i] + 99) / 100);  // nearest rank
            EXPECT_EQ(scan.percentiles[i], sorted[static_cast<std::size_t>(rank - 1)])
                << "p" << shown_percentiles[i] << " of " << n << " records";
        }
        // Every record falls in exactly one magnitude slot, so the slot counts must add up to the
        // record count.
        std::int64_t spread_total = 0;
        for (const std::int64_t count : scan.spread) {
            spread_total += count;
        }
        EXPECT_EQ(spread_total, n);

        // The suggested thresholds and what they give, from the sort.
        const auto quartile = [&](int p) {
            return sorted[static_cast<std::size_t>(std::max<std::int64_t>(1, (n * p + 99) / 100) -
                                                   1)];
        };
        // Each threshold is one above its quartile and above the one before, worked in 64 bits so
        // that int_max + 1 cannot overflow. For {int_min, int_max} the quartiles are int_min,
        // int_min and int_max, giving 1, 2 and int_max + 1; that is out of range, so no suggestion
        // is expected.
        const std::int64_t t1 = std::max<std::int64_t>(1, std::int64_t{quartile(25)} + 1);
        const std::int64_t t2 = std::max<std::int64_t>(t1 + 1, std::int64_t{quartile(50)} + 1);
        const std::int64_t t3 = std::max<std::int64_t>(t2 + 1, std::int64_t{quartile(75)} + 1);
        if (t3 > int_max) {
            EXPECT_FALSE(scan.suggested) << n << " records";
            continue;
        }
        ASSERT_TRUE(scan.suggested) << n << " records";
        EXPECT_EQ(scan.suggested->t1, t1);
        EXPECT_EQ(scan.suggested->t2, t2);
        EXPECT_EQ(scan.suggested->t3, t3);
        // Counts how many records each learning value 0 to 3 would get under the suggested
        // thresholds, to compare with the scan's own shares.
        std::array<std::int64_t, 4> shares{};
        for (const std::int32_t f : sorted) {
            ++shares[static_cast<std::size_t>(learning_value_for(f, static_cast<std::int32_t>(t1),
                                                                 static_cast<std::int32_t>(t2),
                                                                 static_cast<std::int32_t>(t3)))];
        }
        EXPECT_EQ(scan.suggested_shares, shares) << n << " records";
    }
}

TEST(QuartileThresholds, EachAboveItsQuartileAndTheOneBefore) {
    // Equal or low quartiles show the lift: 7, 7, 7 becomes 8, 9, 10, and negatives start at 1, 2,
    // 3. When the third would need int_max + 1, as with 1 and then int_max - 1 twice, no
    // thresholds come back.
    const struct {
        std::int32_t p25, p50, p75;
        std::optional<thresholds> expected;
    } cases[] = {
        {4, 30, 178, thresholds{5, 31, 179}},
        {-9, -2, 0, thresholds{1, 2, 3}},
        {7, 7, 7, thresholds{8, 9, 10}},
        {0, 65535, 65535, thresholds{1, 65536, 65537}},
        {1, int_max - 2, int_max - 1, thresholds{2, int_max - 1, int_max}},
        {1, int_max - 1, int_max - 1, std::nullopt},
        {int_max, int_max, int_max, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = quartile_thresholds(c.p25, c.p50, c.p75);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.p25 << " " << c.p50;
        if (got) {
            EXPECT_EQ(got->t1, c.expected->t1);
            EXPECT_EQ(got->t2, c.expected->t2);
            EXPECT_EQ(got->t3, c.expected->t3);
        }
    }
}

// The book changed between the two reads, the same way with counts kept:
// frequencies raised within one high half, or two records trading places.
const fs::path* book_to_change = nullptr;
std::string changed_book;

// The hook passed to scan_book. It overwrites the file at book_to_change with changed_book, and
// the test sets both before each scan.
void change_the_book() {
    write_file(*book_to_change, changed_book);
}

TEST(ScanBook, ABookChangedBetweenItsReadsGivesNoFigures) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    std::vector<std::int32_t> frequencies(1000);
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        // Frequencies 0 to 39, each held by 25 of the 1000 records.
        frequencies[i] = static_cast<std::int32_t>(i % 40);
    }
    const std::string before = random_book(frequencies, 85);
    std::string raised = before;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        // Each record holding 35 gets 1000 instead, so the count stays 1000. Bytes 12 to 15 of a
        // record hold its frequency; here they are taken from a record built with 1000.
        if (frequency_at(before, i) == 35) {
            raised.replace(i * 20 + 12, 4, record_of("", 1000, 0).substr(12, 4));
        }
    }
    // The first two records trade places: the same frequencies, in another order.
    std::string swapped = before;
    swapped.replace(0, 20, before.substr(20, 20));
    swapped.replace(20, 20, before.substr(0, 20));
    // The book is rewritten to its first form before each case, since the hook leaves the changed
    // bytes in the file.
    for (const std::string& change : {raised, swapped}) {
        write_file(path, before);
        book_to_change = &path;
        changed_book = change;
        open_outcome book = open_book_file(path.string().c_str(), book_access::read_only);
        ASSERT_EQ(book.result, open_result::opened);
        const scan_outcome outcome = scan_book(book.file, std::nullopt, change_the_book);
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
    // Stored values 0 to 3 are counted in the first four slots and every other value in the fifth,
    // where 9 and -4 make its 2.
    EXPECT_EQ(scan.current, (std::array<std::int64_t, 5>{2, 2, 1, 3, 2}));
    // Under 5, 10, 20: -1, 0 and 4 get 0; 5, 7 and 9 get 1; 10 and 19 get 2; 20 and 500 get 3.
    EXPECT_EQ(scan.preview, (std::array<std::int64_t, 4>{3, 3, 2, 2}));
    // Unchanged: -1 and 0 hold 0 and get 0, 5 holds 1 and 20 holds 3.
    EXPECT_EQ(scan.would_change, 6);
}

TEST(ScanBook, EmptyAndShortBooksHaveNoRecords) {
    temp_dir dir;
    // A remainder under 20 bytes is no record, so 19 bytes count as none, as does an empty file;
    // the size is still reported.
    for (const std::size_t size : {0u, 19u}) {
        write_file(dir.path / "book", std::string(size, 'x'));
        const book_scan scan = scan_of(dir.path / "book");
        EXPECT_EQ(scan.records, 0);
        EXPECT_EQ(scan.size, static_cast<std::int64_t>(size));
    }
}

}  // namespace
