/*
 * Tests the dialogue that asks for three rising thresholds. convert_answer turns one attempt into
 * a 32-bit number, and read_answer adds what else the attempt held. read_attempt cuts the input
 * into attempts, ask_threshold asks one level for a number above a floor, and ask_thresholds
 * chains three levels, each floor being the answer accepted before it. Every test drives these
 * through string streams and checks the values, the stop reason, the exact prompts written and how
 * much input was left unread; why_no_thresholds turns a failed result into its one line.
 */
#include "booklearn/dialogue.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

// Answers out of range clamp to these bounds rather than wrap: "99999999999" gives int_max and
// "-2147483649" gives int_min.
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

// The cases show the rule: leading blanks (tab, \v, \f and \r among them) are skipped, then one
// optional sign, then digits up to the first non-digit. With no digits the value is 0, so "0x1F"
// reads the 0 and stops at x, and "+-5" gives 0. A leading NUL is not a blank, so it also gives 0.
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
    // The attempt is printed in quotes so that blanks and line ends show when a case fails.
    for (const auto& c : cases) {
        EXPECT_EQ(convert_answer(c.attempt), c.value) << '"' << c.attempt << '"';
    }
}

// What a person typing is told of an answer rests on this reading of it.
TEST(ReadAnswer, TellsWhatTheAttemptHeldBesidesItsNumber) {
    // From the cases, blank means empty or only blanks, and saturated means the value was clamped.
    // more means something other than blanks was left over, as in "5.7" or "abc"; a lone "-" with
    // nothing after it counts as neither digits nor more.
    const struct {
        std::string attempt;
        bool blank, has_digits, saturated, more;
    } cases[] = {
        {"", true, false, false, false},
        {" \t\r\n", true, false, false, false},
        {"abc\n", false, false, false, true},
        {"-\n", false, false, false, false},
        {"5\n", false, true, false, false},
        {"  +17 \r\n", false, true, false, false},
        {"5.7\n", false, true, false, true},
        {"1e3", false, true, false, true},
        {"12abc", false, true, false, true},
        {"7 8", false, true, false, true},
        {"2147483647", false, true, false, false},
        {"2147483648", false, true, true, false},
        {"99999999999\n", false, true, true, false},
        {"-2147483648", false, true, false, false},
        {"-2147483649", false, true, true, false},
    };
    for (const auto& c : cases) {
        const answer_reading reading = read_answer(c.attempt);
        // The value must always match convert_answer, so read_answer only adds flags to the same
        // reading.
        EXPECT_EQ(reading.value, convert_answer(c.attempt)) << '"' << c.attempt << '"';
        EXPECT_EQ(reading.blank, c.blank) << '"' << c.attempt << '"';
        EXPECT_EQ(reading.has_digits, c.has_digits) << '"' << c.attempt << '"';
        EXPECT_EQ(reading.saturated, c.saturated) << '"' << c.attempt << '"';
        EXPECT_EQ(reading.more, c.more) << '"' << c.attempt << '"';
    }
}

// The exact prompt ask_threshold writes for a level, with two blanks before the number; every
// output comparison builds on it.
std::string prompt(int level) {
    return "enter min frequency to have learning value  " + std::to_string(level) + "\n";
}

// Calls read_attempt until it reports a stop, passing true only on the first call. With plain text
// input the only stop expected is the input ending.
std::vector<std::string> attempts_of(const std::string& input) {
    std::istringstream in(input);
    std::vector<std::string> attempts;
    for (bool first = true;; first = false) {
        const attempt_read attempt = read_attempt(in, first);
        if (attempt.stop != input_stop::none) {
            EXPECT_EQ(attempt.stop, input_stop::ended);
            break;
        }
        attempts.push_back(attempt.text);
    }
    return attempts;
}

// A line feed counts toward the 127 characters: 126 x's and "\n" make one attempt, while 127 x's
// leave the "\n" as an attempt of its own.
TEST(ReadAttempt, SplitsLinesAt127Characters) {
    const std::string x126(126, 'x');
    const std::string x127(127, 'x');
    using list = std::vector<std::string>;
    EXPECT_EQ(attempts_of("5\n10\n"), (list{"5\n", "10\n"}));
    EXPECT_EQ(attempts_of("7"), (list{"7"}));
    // Empty input yields no attempts at all, not one empty attempt.
    EXPECT_EQ(attempts_of(""), list{});
    EXPECT_EQ(attempts_of("\n\n"), (list{"\n", "\n"}));
    // The line feed counts among the 127 characters.
    EXPECT_EQ(attempts_of(x126 + "\n"), (list{x126 + "\n"}));
    EXPECT_EQ(attempts_of(x127 + "\n"), (list{x127, "\n"}));
    EXPECT_EQ(attempts_of(x127 + x127 + "12\n"), (list{x127, x127, "12\n"}));
}

// Returns nullopt when ask_threshold stopped, which here must be the input ending; the text
// written can be captured through output.
std::optional<std::int32_t> ask(std::int32_t level, std::int32_t floor, const std::string& input,
                                std::string* output = nullptr) {
    std::istringstream in(input);
    std::ostringstream out;
    const threshold_answer answer = ask_threshold(level, floor, in, out);
    if (output != nullptr) {
        *output = out.str();
    }
    if (answer.stop != input_stop::none) {
        EXPECT_EQ(answer.stop, input_stop::ended);
        return std::nullopt;
    }
    return answer.value;
}

// An answer must be strictly above the floor, so with floor 5 the "5" is dropped and "6" is taken.
// Without a notes stream nothing explains the drop, and only the prompt is written.
TEST(AskThreshold, DropsAttemptsNotAboveTheFloorSilently) {
    std::string output;
    EXPECT_EQ(ask(1, 0, "abc\n\n0\n-3\n5\n", &output), 5);
    EXPECT_EQ(output, prompt(1));
    EXPECT_EQ(ask(2, 5, "5\n6\n", &output), 6);
    EXPECT_EQ(output, prompt(2));
}

// With someone to tell, each dropped answer is answered at once, and an
// accepted one that held more than its number is told what was taken; the
// prompt is still written once.
TEST(AskThreshold, AnswersEachAttemptWhenTold) {
    // In the second case, "1e3" reads as 1, which is dropped, and "99999999999" clamps to int_max,
    // taken with a note. In the third, "12abc" reads as 12, which is not above 12, so only the
    // drop is noted. "  +7 \r\n" holds nothing besides its number and blanks, so no note is
    // written.
    const struct {
        std::int32_t level, floor;
        std::string input;
        std::int32_t value;
        std::string notes;
    } cases[] = {
        {1, 0, "abc\n\n0\n-3\n5.7\n", 5,
         "booklearn: not a whole number; level 1 needs a whole number above 0\n"
         "booklearn: no answer; level 1 needs a whole number above 0\n"
         "booklearn: 0 is not above 0; level 1 needs a whole number above 0\n"
         "booklearn: -3 is not above 0; level 1 needs a whole number above 0\n"
         "booklearn: took 5 for level 1, the whole number it starts with\n"},
        {2, 100, "50\n1e3\n99999999999\n", int_max,
         "booklearn: 50 is not above 100; level 2 needs a whole number above level 1's 100\n"
         "booklearn: 1 is not above 100; level 2 needs a whole number above level 1's 100\n"
         "booklearn: took 2147483647 for level 2, the largest there can be\n"},
        {3, 12, "12abc\n13\n", 13,
         "booklearn: 12 is not above 12; level 3 needs a whole number above level 2's 12\n"},
        {1, 0, "  +7 \r\n", 7, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        std::ostringstream notes;
        // Notes go to their own stream, so out must still hold the prompt alone.
        const threshold_answer answer = ask_threshold(c.level, c.floor, in, out, false, &notes);
        EXPECT_EQ(answer.stop, input_stop::none) << c.input;
        EXPECT_EQ(answer.value, c.value) << c.input;
        EXPECT_EQ(notes.str(), c.notes) << c.input;
        EXPECT_EQ(out.str(), prompt(c.level)) << c.input;
    }
}

// 127 x's form one attempt with no digits, so the 9 after them starts the next attempt. 126 x's
// and the 9 make one attempt that reads as 0 and is dropped; the line feed that follows is blank,
// and then the input ends.
TEST(AskThreshold, ReadsLongLinesAsSeveralAttempts) {
    // The digit after 127 characters starts an attempt of its own.
    EXPECT_EQ(ask(1, 0, std::string(127, 'x') + "9\n"), 9);
    EXPECT_EQ(ask(1, 0, std::string(127, ' ') + "9\n"), 9);
    // 126 blanks and the digit make one attempt; the line feed is the next.
    EXPECT_EQ(ask(1, 0, std::string(126, ' ') + "9\n"), 9);
    EXPECT_EQ(ask(1, 0, std::string(126, 'x') + "9\n"), std::nullopt);
}

TEST(AskThreshold, GivesUpWhenTheInputEnds) {
    EXPECT_EQ(ask(1, 0, ""), std::nullopt);
    EXPECT_EQ(ask(1, 0, "0\n-1\nabc\n"), std::nullopt);
    // With the floor at int_max, even the clamped answer is not above it, so the input runs out.
    EXPECT_EQ(ask(3, int_max, "99999999999\n"), std::nullopt);
    // A last line without a line feed still counts as an attempt.
    EXPECT_EQ(ask(1, 0, "7"), 7);
}

// By default a case stops for no reason, writes three prompts and leaves nothing unread.
TEST(AskThresholds, ChainsTheFloors) {
    const struct {
        std::string input;
        std::optional<std::int32_t> t1, t2, t3;
        input_stop stop = input_stop::none;
        int prompts = 3;
        std::string unread = "";
    } cases[] = {
        {"5\n10\n20\n", 5, 10, 20},
        {"5\n3\n5\n10\n10\n20\n", 5, 10, 20},
        {"1\n2\n3", 1, 2, 3},
        {"5 10 20\n11\n21\n", 5, 11, 21},
        {"5\n10\n", {}, {}, {}, input_stop::ended},
        {"", {}, {}, {}, input_stop::ended, 1},
        // Nothing can be above the largest answer: the next prompt is
        // written and the dialogue ends there, reading nothing more.
        {"99999999999\n2147483647\n1\n", {}, {}, {}, input_stop::no_room, 2, "2147483647\n1\n"},
        {"1\n2147483647\n7\n", {}, {}, {}, input_stop::no_room, 3, "7\n"},
        {"2147483645\n2147483646\n2147483647\n", 2147483645, 2147483646, 2147483647},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        const dialogue_result result = ask_thresholds(in, out);
        EXPECT_EQ(result.stop, c.stop) << c.input;
        std::string prompts;
        for (int level = 1; level <= c.prompts; ++level) {
            prompts += prompt(level);
        }
        EXPECT_EQ(out.str(), prompts) << c.input;
        if (c.stop == input_stop::none) {
            EXPECT_EQ(result.accepted, 3);
            EXPECT_EQ(result.limits.t1, c.t1);
            EXPECT_EQ(result.limits.t2, c.t2);
            EXPECT_EQ(result.limits.t3, c.t3);
        }
        if (c.stop == input_stop::no_room) {
            // tellg shows where reading stopped. With no_room, the next prompt is written but no
            // further input is read, which the unread text checks.
            EXPECT_EQ(c.input.substr(static_cast<std::size_t>(in.tellg())), c.unread) << c.input;
        }
    }
}

// Builds strings from byte values, so NULs and bytes above 127 can sit anywhere without escapes.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values) {
        text.push_back(static_cast<char>(value));
    }
    return text;
}

dialogue_result dialogue(const std::string& input, std::string* output = nullptr) {
    std::istringstream in(input);
    std::ostringstream out;
    const dialogue_result result = ask_thresholds(in, out);
    if (output != nullptr) {
        *output = out.str();
    }
    return result;
}

// From the cases: true when NULs fall on every other byte, starting at either the first or the
// second byte, and the bytes between them are not NUL. All-NUL input, two NULs in a row and empty
// input are all false.
TEST(LooksLikeUtf16, EveryOtherByteNul) {
    const struct {
        std::string attempt;
        bool utf16;
    } cases[] = {
        {bytes({'5', 0, '\n'}), true},
        {bytes({'5', 0}), true},
        {bytes({0, '5', 0, '\n'}), true},
        {bytes({'1', 0, '2', 0, '\r', 0, '\n'}), true},
        {bytes({0}), false},
        {bytes({0, 0}), false},
        {bytes({'5', 0, 0, '\n'}), false},
        {bytes({'5', 0, '1', '\n'}), false},
        {bytes({0, '5', '1', '\n'}), false},
        {"51\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_like_utf16(c.attempt), c.utf16) << testing::PrintToString(c.attempt);
    }
}

// A NUL byte stops the dialogue at once, wherever it is; neither the rest of
// its line nor the input after it is read, so an endless stream of NULs ends.
TEST(AskThresholds, StopsAtANulByte) {
    // left_unread is what the string buffer still holds after the stop. In the first case the
    // first attempt "\0" "5\n" is read whole (3 bytes), leaving 6. In the second, "5\n" is
    // accepted and reading stops at the NUL after "10", leaving 4.
    const struct {
        std::string input;
        int accepted;
        std::size_t left_unread;
    } cases[] = {
        {std::string(1, '\0') + "5\n10\n20\n", 0, 6},
        {bytes({'5', '\n', '1', '0', 0, '\n', '2', '0', '\n'}), 1, 4},
        {bytes({'5', '\n', '1', '0', '\n', 0}) + "20\n", 2, 3},
        {"5\n" + std::string(1 << 20, '\0'), 1, (1 << 20) - 1},
        {"abc\n" + std::string(1, '\0') + "5\n10\n20\n", 0, 8},
        // The first attempt is read to its end to tell UTF-16, but never
        // further than an attempt reaches.
        {std::string(1 << 20, '\0'), 0, (1 << 20) - attempt_limit},
        {bytes({0, 0, '\n', '5', '\n'}), 0, 2},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        const dialogue_result result = ask_thresholds(in, out);
        const std::string name = testing::PrintToString(c.input.substr(0, 12));
        EXPECT_EQ(result.stop, input_stop::not_text) << name;
        EXPECT_EQ(result.accepted, c.accepted) << name;
        EXPECT_EQ(in.rdbuf()->in_avail(), static_cast<std::streamsize>(c.left_unread)) << name;
    }
}

TEST(AskThresholds, RefusesUtf16) {
    // Every other byte is NUL here, starting at the first byte in one string and the second in the
    // other; the loop adds the two byte-order marks alone, before such text, or before plain text.
    const std::string le = bytes({'5', 0, '\n', 0, '1', 0, '0', 0, '\n', 0, '2', 0, '0', 0});
    const std::string be = bytes({0, '5', 0, '\n', 0, '1', 0, '0', 0, '\n', 0, '2', 0, '0'});
    const std::string le_crlf = bytes({'5', 0, '\r', 0, '\n', 0, '9', 0, '\r', 0, '\n', 0});
    for (const std::string& input : {bytes({0xFF, 0xFE}) + le, bytes({0xFE, 0xFF}) + be, le, be,
                                     le_crlf, bytes({0xFF, 0xFE}), bytes({0xFE, 0xFF}) + "5\n"}) {
        std::string output;
        const dialogue_result result = dialogue(input, &output);
        EXPECT_EQ(result.stop, input_stop::utf16_text) << testing::PrintToString(input);
        EXPECT_EQ(result.accepted, 0);
        EXPECT_EQ(output, prompt(1));
    }
    // Only at the start: later, those bytes are an answer with no digits.
    std::string output;
    // Away from the start, the two bytes begin an attempt with no digits, which is dropped; level
    // 2 then takes 10.
    const dialogue_result later = dialogue("5\n" + bytes({0xFF, 0xFE}) + "10\n10\n20\n", &output);
    EXPECT_EQ(later.stop, input_stop::none);
    EXPECT_EQ(later.limits.t2, 10);
    EXPECT_EQ(later.limits.t3, 20);
    // A NUL past the first attempt is no longer taken for UTF-16.
    EXPECT_EQ(dialogue("5\n" + le).stop, input_stop::not_text);
}

TEST(AskThresholds, SkipsAUtf8MarkAtTheStartOnly) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        std::string input;
        std::optional<std::int32_t> t1, t2, t3;
    } cases[] = {
        {mark + "5\n10\n20\n", 5, 10, 20},
        {mark + "\n5\n10\n20\n", 5, 10, 20},
        // The mark is not among the attempt's 127 characters.
        {mark + std::string(126, ' ') + "9\n10\n20\n", 9, 10, 20},
        {mark + std::string(127, 'x') + "9\n10\n20\n", 9, 10, 20},
        // Elsewhere, or only part of it: an answer with no digits, dropped.
        {"5\n" + mark + "10\n11\n20\n", 5, 11, 20},
        {mark + mark + "5\n6\n7\n8\n", 6, 7, 8},
        {"\xEF\xBB"
         "5\n6\n7\n8\n",
         6, 7, 8},
        {"\xEF"
         "5\n6\n7\n8\n",
         6, 7, 8},
        {" " + mark + "5\n6\n7\n8\n", 6, 7, 8},
        {mark, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const dialogue_result result = dialogue(c.input);
        const std::string name = testing::PrintToString(c.input.substr(0, 12));
        // ASSERT stops the case here, so the limits of a stopped dialogue are never compared.
        ASSERT_EQ(result.stop == input_stop::none, c.t1.has_value()) << name;
        if (c.t1) {
            EXPECT_EQ(result.limits.t1, c.t1) << name;
            EXPECT_EQ(result.limits.t2, c.t2) << name;
            EXPECT_EQ(result.limits.t3, c.t3) << name;
        } else {
            EXPECT_EQ(result.stop, input_stop::ended) << name;
        }
    }
}

// The line says what the next level needed: above the last answer
// accepted, against which the answers dropped after it show.
TEST(WhyNoThresholds, SaysWhatWasAcceptedAndWhatWasNeeded) {
    // "3\n2\n1\n" ends still needing a number above 3, because 2 and 1 were dropped.
    // "1\n2147483646\n" runs out of input although room is left above its last answer, so it gets
    // the input-ended line rather than the no-room line.
    const struct {
        std::string input;
        std::string line;
    } cases[] = {
        {"", "the input ended; level 1 needs a number above 0, one a line; nothing was changed"},
        {"5 10 20\n",
         "the input ended; level 2 needs a number above 5, one a line; nothing was changed"},
        {"3\n2\n1\n",
         "the input ended; level 2 needs a number above 3, one a line; nothing was changed"},
        {"5\n10\n-4\n",
         "the input ended; level 3 needs a number above 10, one a line; nothing was changed"},
        {"99999999999\n",
         "level 2 needs a number above 2147483647, and none is; give smaller thresholds; nothing "
         "was changed"},
        {"1\n2147483647\n5\n",
         "level 3 needs a number above 2147483647, and none is; give smaller thresholds; nothing "
         "was changed"},
        {"1\n2147483646\n",
         "the input ended; level 3 needs a number above 2147483646, one a line; nothing was "
         "changed"},
        {std::string(1, '\0'),
         "the input is not text (a NUL byte); give the answers as text; nothing was changed"},
        {bytes({0xFF, 0xFE}),
         "the answers look like UTF-16; save them as ANSI or UTF-8 text; nothing was changed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(why_no_thresholds(dialogue(c.input)), c.line) << c.input;
    }
}

}  // namespace
