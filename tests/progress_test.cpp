// The progress line's text, and the bytes that draw it in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "progress.h"

namespace {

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
        EXPECT_EQ(progress_text(line_of(c.program, c.total, c.unit), c.done, c.seconds), c.text);
    }
}

TEST(ProgressText, ShowsAHundredPercentOnlyWhenAllIsDone) {
    // One short of a total so large that the share rounds to 100.
    const std::int64_t total = std::int64_t{1} << 60;
    const std::string text =
        progress_text(line_of("booklearn", total, progress_unit::records), total - 1, 1);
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
            progress_text(line_of("booklearn", 1 + c.seconds_left, progress_unit::records), 1, 1);
        EXPECT_TRUE(text.ends_with(c.text)) << text;
    }
    // A rate next to nothing: the time left stops at what no run takes.
    const std::string text =
        progress_text(line_of("booklearn", std::int64_t{1} << 50, progress_unit::records), 1, 1e6);
    EXPECT_TRUE(text.ends_with(", 277777 h 47 min left")) << text;
}

TEST(ProgressRedraw, CoversTheLineBeforeWithinTheWidth) {
    const struct {
        const char* text;
        int before;
        int columns;
        const char* bytes;
    } cases[] = {
        {"abc", 0, 80, "\rabc"},
        // Blanks over the rest of a longer line drawn before.
        {"abc", 6, 80, "\rabc   "},
        // One column short of the terminal's width, blanks too.
        {"abcdef", 0, 4, "\rabc"},
        {"abc", 10, 5, "\rabc "},
        {"", 5, 80, "\r     "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redraw_bytes(c.text, c.before, c.columns), c.bytes)
            << c.text << " " << c.before << " " << c.columns;
    }
    // Longer than any line drawn: cut where the room for it ends.
    EXPECT_EQ(redraw_bytes(std::string(300, 'x'), 0, 1000), "\r" + std::string(254, 'x'));
}

}  // namespace
