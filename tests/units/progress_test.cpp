// The progress line's text, and the bytes that draw it in place and erase it.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "console/amounts.h"
#include "console/progress.h"
#include "console/terminal.h"

namespace {

// The line's text on a terminal of `columns` columns; by default one wide
// enough for all of it.
std::string text_of(const progress_line& line, std::int64_t done, double seconds,
                    int columns = std::numeric_limits<int>::max()) {
    const progress_text text = progress_text_within(line, done, seconds, columns);
    return {text.bytes, text.length};
}

progress_line line_of(const char* program, std::int64_t total, progress_unit unit) {
    progress_line line;
    line.program = program;
    line.total = total;
    line.unit = unit;
    return line;
}

TEST(ProgressText, SaysShareDoneTotalRateAndTimeLeft) {
    constexpr auto records = progress_unit::records;
    constexpr auto bytes = progress_unit::bytes;
    const struct {
        const char* program;
        progress_unit unit;
        std::int64_t total;
        std::int64_t done;
        double seconds;
        const char* text;
    } cases[] = {
        {"booklearn", records, 10'000'000, 4'500'000, 2,
         "booklearn: 45% 4.50M of 10.0M records, 2.25M records/s, 3 s left"},
        // Nothing done yet, or no time gone: no rate to tell.
        {"booklearn", records, 10'000'000, 0, 2, "booklearn: 0% 0 of 10.0M records"},
        {"booklearn", records, 10'000'000, 4'500'000, 0, "booklearn: 45% 4.50M of 10.0M records"},
        // All done: nothing left to time.
        {"booklearn", records, 10'000'000, 10'000'000, 4,
         "booklearn: 100% 10.0M of 10.0M records, 2.50M records/s"},
        // Counts whole below 10000; above, cut to three digits, never
        // rounded up.
        {"booklearn", records, 9999, 1234, 1,
         "booklearn: 12% 1234 of 9999 records, 1234 records/s, 8 s left"},
        {"booklearn", records, 100'000'000, 4'999'999, 1,
         "booklearn: 4% 4.99M of 100M records, 4.99M records/s, 20 s left"},
        {"booklearn", records, 999'999, 12'345, 1,
         "booklearn: 1% 12.3k of 999k records, 12.3k records/s, 81 s left"},
        // Bytes in binary units.
        {"bookinfo", bytes, std::int64_t{4} << 30, 1'932'735'284, 2,
         "bookinfo: 45% 1.80 GiB of 4.00 GiB, 921 MiB/s, 3 s left"},
        {"bookinfo", bytes, 1000, 512, 1,
         "bookinfo: 51% 512 bytes of 1000 bytes, 512 bytes/s, 1 s left"},
        {"bookinfo", bytes, 0, 0, 1, "bookinfo: 100% 0 bytes of 0 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(line_of(c.program, c.total, c.unit), c.done, c.seconds), c.text);
    }
}

TEST(ProgressText, ShowsAHundredPercentOnlyWhenAllIsDone) {
    // One short of a total so large that the share rounds to 100.
    const std::int64_t total = std::int64_t{1} << 60;
    const std::string text =
        text_of(line_of("booklearn", total, progress_unit::records), total - 1, 1);
    EXPECT_EQ(text.rfind("booklearn: 99% ", 0), 0u) << text;
}

TEST(ProgressText, TimeLeftInSecondsThenMinutesThenHours) {
    // One record a second, so the time left is the records left.
    const struct {
        std::int64_t seconds_left;
        const char* text;
    } cases[] = {
        {59, ", 59 s left"},     {99, ", 99 s left"},         {100, ", 2 min left"},
        {5940, ", 99 min left"}, {5941, ", 1 h 40 min left"}, {7200, ", 2 h 0 min left"},
    };
    for (const auto& c : cases) {
        const std::string text =
            text_of(line_of("booklearn", 1 + c.seconds_left, progress_unit::records), 1, 1);
        EXPECT_TRUE(text.ends_with(c.text)) << text;
    }
    // A rate next to nothing: the time left stops at what no run takes.
    const std::string text =
        text_of(line_of("booklearn", std::int64_t{1} << 50, progress_unit::records), 1, 1e6);
    EXPECT_TRUE(text.ends_with(", 277777 h 47 min left")) << text;
}

// bookinfo reads its book two or three times: which read, and the share of
// it, of the book's own size; the rate and the time left are of all reads.
TEST(ProgressText, TellsWhichReadItIs) {
    const std::int64_t book = std::int64_t{2} << 30;
    const struct {
        std::int64_t reads;
        std::int64_t done;
        const char* text;
    } cases[] = {
        {2, 0, "bookinfo: read 1 of 2: 0% 0 bytes of 2.00 GiB"},
        {2, 1'932'735'284, "bookinfo: read 1 of 2: 90% 1.80 GiB of 2.00 GiB, 921 MiB/s, 3 s left"},
        // The end of the first read is its 100%, not the second's 0%.
        {2, book, "bookinfo: read 1 of 2: 100% 2.00 GiB of 2.00 GiB, 1.00 GiB/s, 2 s left"},
        {2, book + book / 2,
         "bookinfo: read 2 of 2: 50% 1.00 GiB of 2.00 GiB, 1.50 GiB/s, 1 s left"},
        {2, 2 * book, "bookinfo: read 2 of 2: 100% 2.00 GiB of 2.00 GiB, 2.00 GiB/s"},
        {3, 2 * book + book / 4,
         "bookinfo: read 3 of 3: 25% 512 MiB of 2.00 GiB, 2.25 GiB/s, 1 s left"},
    };
    for (const auto& c : cases) {
        progress_line line = line_of("bookinfo", c.reads * book, progress_unit::bytes);
        line.one_read = book;
        EXPECT_EQ(text_of(line, c.done, 2), c.text) << c.done;
    }
}

// Cut to the terminal, one column short of its width: whole parts only,
// never a dangling comma or half a number.
TEST(ProgressText, CutToWholePartsThatFit) {
    const progress_line line = line_of("booksample", 30'000'000, progress_unit::records);
    const std::string whole = "booksample: 20% 6.09M of 30.0M records, 1.52M records/s, 16 s left";
    ASSERT_EQ(text_of(line, 6'090'000, 4), whole);
    const struct {
        int columns;
        const char* text;
    } cases[] = {
        {80, "booksample: 20% 6.09M of 30.0M records, 1.52M records/s, 16 s left"},
        {static_cast<int>(whole.size()) + 1, whole.c_str()},
        {static_cast<int>(whole.size()), "booksample: 20% 6.09M of 30.0M records, 1.52M records/s"},
        {55, "booksample: 20% 6.09M of 30.0M records"},
        {39, "booksample: 20% 6.09M of 30.0M records"},
        {38, "booksample: 20% 6.09M of 30.0M"},
        {30, "booksample: 20%"},
        {16, "booksample: 20%"},
        // Not even the share fits: nothing at all.
        {15, ""},
        {1, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(line, 6'090'000, 4, c.columns), c.text) << c.columns;
    }
}

// Past the last unit, the amount stays in it.
TEST(Amounts, TheLastUnitTakesWhatIsBeyondIt) {
    const in_unit count = in_units(1e30, 1000, 10000, std::size(count_units));
    EXPECT_EQ(count.unit, std::size(count_units) - 1);
    EXPECT_DOUBLE_EQ(count.value, 1e12);
    const in_unit size = in_units(1023, 1024, 1024, std::size(size_units));
    EXPECT_EQ(size.unit, 0u);
    EXPECT_DOUBLE_EQ(size.value, 1023);
}

TEST(TerminalBytes, DrawOverTheLineBeforeAndWaitAtTheRowsStart) {
    const struct {
        const char* text;
        int before;
        int columns;
        bool controls;
        const char* bytes;
    } cases[] = {
        // The rest of the row, and the rows below, erased by the control,
        // whatever was there.
        {"abc", 0, 80, true, "\rabc\x1b[J\r"},
        {"abc", 6, 80, true, "\rabc\x1b[J\r"},
        // Without controls, blanks over the rest of a longer line drawn before.
        {"abc", 0, 80, false, "\rabc\r"},
        {"abc", 6, 80, false, "\rabc   \r"},
        {"", 5, 80, false, "\r     \r"},
        // Never up to the last column of a terminal narrowed since: they
        // would wrap onto the next row.
        {"abc", 10, 5, false, "\rabc \r"},
        {"abc", 59, 30, false, "\rabc                          \r"},
    };
    for (const auto& c : cases) {
        const terminal_bytes drawn = draw_bytes(c.text, c.before, c.columns, c.controls);
        EXPECT_EQ(std::string(drawn.bytes, drawn.length), c.bytes)
            << c.text << " " << c.before << " " << c.columns << " " << c.controls;
    }
    // Longer than any line: cut where the room for it ends.
    const terminal_bytes drawn = draw_bytes(std::string(1000, 'x'), 0, 2000, true);
    EXPECT_EQ(std::string(drawn.bytes, drawn.length),
              "\r" + std::string(sizeof drawn.bytes - 1, 'x'));
}

TEST(TerminalBytes, EraseFromTheRowsStartToTheEndOfTheScreen) {
    const struct {
        int width;
        int columns;
        bool controls;
        const char* bytes;
    } cases[] = {
        {5, 80, true, "\r\x1b[J"},
        {59, 30, true, "\r\x1b[J"},
        {5, 80, false, "\r     \r"},
        {59, 30, false, "\r                             \r"},
    };
    for (const auto& c : cases) {
        const terminal_bytes erased = erase_bytes(c.width, c.columns, c.controls);
        EXPECT_EQ(std::string(erased.bytes, erased.length), c.bytes)
            << c.width << " " << c.columns << " " << c.controls;
    }
}

}  // namespace
