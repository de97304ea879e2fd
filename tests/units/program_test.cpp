// What the three programs share on their command lines.
#include "console/program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(NumberArgument, ReadsDigitsWithinTheRangeAndSaysWhyNot) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* text;
        bool signs;
        std::uint64_t least;
        std::uint64_t most;
        std::uint64_t value;
        const char* error;
    } cases[] = {
        {"0", false, 0, 10, 0, ""},
        {"10", false, 0, 10, 10, ""},
        {"007", false, 0, 10, 7, ""},
        {"11", false, 0, 10, 0, "N = 11 is out of 0..10"},
        {"0", false, 1, 10, 0, "N = 0 is out of 1..10"},
        {"18446744073709551615", false, 0, largest, largest, ""},
        // Past what any whole number type holds: out of range, not wrapped.
        {"18446744073709551616", false, 0, largest, 0,
         "N = 18446744073709551616 is out of 0..18446744073709551615"},
        {"99999999999999999999999", false, 0, largest, 0,
         "N = 99999999999999999999999 is out of 0..18446744073709551615"},
        // Digits only: the hint is said after this one alone.
        {"", false, 0, 10, 0, "N =  is not a whole number; hint"},
        {"1e6", false, 0, 10, 0, "N = 1e6 is not a whole number; hint"},
        {" 5", false, 0, 10, 0, "N =  5 is not a whole number; hint"},
        {"+5", false, 0, 10, 0, "N = +5 is not a whole number; hint"},
        {"-5", false, 0, 10, 0, "N = -5 is not a whole number; hint"},
        // One sign where signs are taken; a number after a minus is below 0.
        {"+5", true, 0, 10, 5, ""},
        {"-5", true, 0, 10, 0, "N = -5 is out of 0..10"},
        {"-0", true, 0, 10, 0, ""},
        {"-0", true, 1, 10, 0, "N = -0 is out of 1..10"},
        {"+", true, 0, 10, 0, "N = + is not a whole number; hint"},
        {"++5", true, 0, 10, 0, "N = ++5 is not a whole number; hint"},
        {"+-5", true, 0, 10, 0, "N = +-5 is not a whole number; hint"},
    };
    for (const auto& c : cases) {
        const number_argument read =
            read_number_argument("N", c.text, c.signs, c.least, c.most, "; hint");
        EXPECT_EQ(read.error, c.error) << c.text;
        EXPECT_EQ(read.value, c.value) << c.text;
    }
}

}  // namespace
