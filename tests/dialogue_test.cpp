/*
 * Tests the answer dialogue on string streams, without the binary. read_attempt cuts the input
 * into attempts that end at a line feed or after 127 characters. convert_answer turns one attempt
 * into a 32-bit value. ask_threshold writes one prompt and reads attempts until one converts to a
 * value above its floor. ask_thresholds chains three levels, so each accepted value becomes the
 * next floor, and it gives nothing when any level runs out of input.
 */
#include "dialogue.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

// Leading whitespace, one sign directly before the digits, and decimal digits up to the first
// other character make the value; no digits gives 0, hex is not read, and values past the 32-bit
// range clamp to its ends, however many leading zeros come first.
TEST(ConvertAnswer, FollowsTheConversionRules) {
    const struct {
        std::string attempt;
        std::int32_t value;
    } cases[] = {
        {"5\n", 5},
        {"  \t42abc\n", 42},
        {"+17", 17},
        {"0x1F", 0},
        {"7 8", 7},
        {"42abc", 42},
        {"abc", 0},
        {"", 0},
        {"\n", 0},
        {"-3", -3},
        {"\v\f\r 9", 9},
        {"00012", 12},
        {"5\r\n", 5},
        {"+-5", 0},
        {"- 5", 0},
        {std::string(1, '\0') + "5", 0},
        {"99999999999", int_max},
        {"2147483647", int_max},
        {"2147483648", int_max},
        {"-2147483648", int_min},
        {"-2147483649", int_min},
        {"-99999999999999999999999999", int_min},
        {"000000000000000000000000002147483647", int_max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_answer(c.attempt), c.value) << '"' << c.attempt << '"';
    }
}

// The prompt text is kept as written, with two spaces before the level, because outputs are
// compared byte for byte.
std::string prompt(int level) {
    return "enter min frequency to have learning value  " + std::to_string(level) + "\n";
}

std::vector<std::string> attempts_of(const std::string& input) {
    std::istringstream in(input);
    std::vector<std::string> attempts;
    // read_attempt returns an empty optional once the input is used up.
    while (const auto attempt = read_attempt(in)) {
        attempts.push_back(*attempt);
    }
    return attempts;
}

TEST(ReadAttempt, SplitsLinesAt127Characters) {
    const std::string x126(126, 'x');
    const std::string x127(127, 'x');
    using list = std::vector<std::string>;
    EXPECT_EQ(attempts_of("5\n10\n"), (list{"5\n", "10\n"}));
    EXPECT_EQ(attempts_of("7"), (list{"7"}));
    EXPECT_EQ(attempts_of(""), list{});
    EXPECT_EQ(attempts_of("\n\n"), (list{"\n", "\n"}));
    // The line feed counts among the 127 characters.
    EXPECT_EQ(attempts_of(x126 + "\n"), (list{x126 + "\n"}));
    // 127 x's fill an attempt, so the line feed becomes an attempt of its own.
    EXPECT_EQ(attempts_of(x127 + "\n"), (list{x127, "\n"}));
    EXPECT_EQ(attempts_of(x127 + x127 + "12\n"), (list{x127, x127, "12\n"}));
}

std::optional<std::int32_t> ask(std::int32_t level, std::int32_t floor, const std::string& input,
                                std::string* output = nullptr) {
    std::istringstream in(input);
    std::ostringstream out;
    const auto value = ask_threshold(level, floor, in, out);
    if (output != nullptr) {
        *output = out.str();
    }
    return value;
}

TEST(AskThreshold, DropsAttemptsNotAboveTheFloorSilently) {
    std::string output;
    // abc, the blank line, 0 and -3 all come to 0 or less, so none is above floor 0; only one
    // prompt is written however many attempts are dropped.
    EXPECT_EQ(ask(1, 0, "abc\n\n0\n-3\n5\n", &output), 5);
    EXPECT_EQ(output, prompt(1));
    // At floor 5 the answer 5 itself is dropped.
    EXPECT_EQ(ask(2, 5, "5\n6\n", &output), 6);
    EXPECT_EQ(output, prompt(2));
}

TEST(AskThreshold, ReadsLongLinesAsSeveralAttempts) {
    // The digit after 127 characters starts an attempt of its own.
    EXPECT_EQ(ask(1, 0, std::string(127, 'x') + "9\n"), 9);
    EXPECT_EQ(ask(1, 0, std::string(127, ' ') + "9\n"), 9);
    // 126 blanks and the digit make one attempt; the line feed is the next.
    EXPECT_EQ(ask(1, 0, std::string(126, ' ') + "9\n"), 9);
    // The x's come first, so the 127-character attempt reads 0, the line feed alone reads 0, and
    // then the input ends.
    EXPECT_EQ(ask(1, 0, std::string(126, 'x') + "9\n"), std::nullopt);
}

TEST(AskThreshold, GivesUpWhenTheInputEnds) {
    EXPECT_EQ(ask(1, 0, ""), std::nullopt);
    EXPECT_EQ(ask(1, 0, "0\n-1\nabc\n"), std::nullopt);
    // Nothing lies above int_max, so even the clamped 99999999999 is dropped.
    EXPECT_EQ(ask(3, int_max, "99999999999\n"), std::nullopt);
    // A last answer without a line feed still counts.
    EXPECT_EQ(ask(1, 0, "7"), 7);
}

TEST(AskThresholds, ChainsTheFloors) {
    // In the second case, 3 and 5 are dropped at level 2 and 10 at level 3; in the fourth, the
    // first line gives only 5. A level left without an answer makes the whole result empty.
    const struct {
        std::string input;
        std::optional<std::int32_t> t1, t2, t3;
    } cases[] = {
        {"5\n10\n20\n", 5, 10, 20},
        {"5\n3\n5\n10\n10\n20\n", 5, 10, 20},
        {"1\n2\n3", 1, 2, 3},
        {"5 10 20\n11\n21\n", 5, 11, 21},
        {"99999999999\n2147483647\n1\n", std::nullopt, {}, {}},
        {"5\n10\n", std::nullopt, {}, {}},
        {"", std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        const auto limits = ask_thresholds(in, out);
        ASSERT_EQ(limits.has_value(), c.t1.has_value()) << c.input;
        if (limits) {
            EXPECT_EQ(limits->t1, c.t1);
            EXPECT_EQ(limits->t2, c.t2);
            EXPECT_EQ(limits->t3, c.t3);
            // Each level writes its prompt exactly once.
            EXPECT_EQ(out.str(), prompt(1) + prompt(2) + prompt(3));
        }
    }
}

}  // namespace
