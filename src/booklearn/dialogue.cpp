/*
 * Reads booklearn's three thresholds from an input stream, one line per attempt. ask_thresholds
 * asks for levels 1 to 3 in order, and each answer becomes the floor that the next must exceed.
 * ask_threshold prompts once and then reads attempts until one parses above the floor.
 * read_attempt fetches a raw line and spots input that is not text, and read_answer parses the
 * whole number it starts with. Any stop (end of input, NUL bytes, UTF-16, no room above a maximal
 * answer) travels up into dialogue_result, where why_no_thresholds turns it into a single message.
 */
#include "booklearn/dialogue.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Leading whitespace is skipped, then an optional sign and digits are read, and anything after
// them only sets more. For example, "5.7" gives 5 with more set, "abc" gives 0 with no digits, and
// "-3" gives -3, which the floor later refuses.
answer_reading read_answer(std::string_view attempt) {
    answer_reading reading;
    std::size_t i = 0;
    while (i < attempt.size() && is_blank(attempt[i])) {
        ++i;
    }
    // Set before the sign is looked at, so "+" alone is not blank but has no digits.
    reading.blank = i == attempt.size();
    bool negative = false;
    if (i < attempt.size() && (attempt[i] == '+' || attempt[i] == '-')) {
        negative = attempt[i] == '-';
        ++i;
    }
    // Past 2^31 every further digit keeps the result saturated, so the
    // magnitude stops growing there and cannot overflow.
    constexpr std::int64_t magnitude_cap = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < attempt.size() && is_digit(attempt[i]); ++i) {
        reading.has_digits = true;
        magnitude = magnitude * 10 + (attempt[i] - '0');
        if (magnitude > magnitude_cap) {
            magnitude = magnitude_cap;
            reading.saturated = true;
        }
    }
    // The cap 2^31 negated still fits int32, so only the positive side needs clamping:
    // "99999999999" ends as 2147483647 with saturated set.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        reading.saturated = true;
    }
    reading.value = static_cast<std::int32_t>(
        std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
    for (; i < attempt.size(); ++i) {
        reading.more = reading.more || !is_blank(attempt[i]);
    }
    return reading;
}

std::int32_t convert_answer(std::string_view attempt) {
    return read_answer(attempt).value;
}

// True when the NULs alternate exactly with non-NUL bytes. For example, "5\0\n" has its NUL at odd
// index 1, and every other byte is non-NUL.
bool looks_like_utf16(std::string_view attempt) {
    if (attempt.size() < 2) {
        return false;
    }
    // Little-endian has the NUL second in each pair, big-endian first.
    const std::size_t nul_at = attempt[0] == '\0' ? 0 : 1;
    for (std::size_t i = 0; i < attempt.size(); ++i) {
        if ((attempt[i] == '\0') != (i % 2 == nul_at)) {
            return false;
        }
    }
    return true;
}

// Reads raw bytes straight from the stream buffer, up to attempt_limit or a newline, which stays
// in the text. A longer line is cut there, and its remaining bytes start the next attempt.
attempt_read read_attempt(std::istream& in, bool input_start) {
    constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
    constexpr std::string_view utf16_little_mark = "\xFF\xFE";
    constexpr std::string_view utf16_big_mark = "\xFE\xFF";
    std::string attempt;
    bool holds_nul = false;
    bool mark_may_come = input_start;
    std::streambuf* input = in.rdbuf();
    while (attempt.size() < attempt_limit) {
        const auto c = input->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            break;
        }
        attempt.push_back(std::char_traits<char>::to_char_type(c));
        // A byte-order mark is looked for only at the very start of input: a UTF-8 mark is
        // dropped, and a UTF-16 mark stops the reading.
        if (mark_may_come) {
            if (attempt == utf8_mark) {
                attempt.clear();
                mark_may_come = false;
                continue;
            }
            if (attempt == utf16_little_mark || attempt == utf16_big_mark) {
                return {input_stop::utf16_text, {}};
            }
        }
        if (attempt.back() == '\0') {
            // Later in the input a NUL ends the reading at once: an endless
            // stream of them is never read on.
            if (!input_start) {
                return {input_stop::not_text, {}};
            }
            // At the start of input the line is read on, so that looks_like_utf16 can judge the
            // whole line before the input is refused.
            holds_nul = true;
        }
        if (attempt.back() == '\n') {
            break;
        }
    }
    if (holds_nul) {
        return {looks_like_utf16(attempt) ? input_stop::utf16_text : input_stop::not_text, {}};
    }
    // End of input with no bytes at all, as opposed to a last line without a newline, which is
    // still an answer.
    if (attempt.empty()) {
        return {input_stop::ended, {}};
    }
    return {input_stop::none, std::move(attempt)};
}

namespace {

void write_prompt(std::int32_t level, std::ostream& out) {
    // No explicit flush: a console shows the line at once, and into a file or
    // a pipe the prompts go when the buffer fills or the program ends.
    out << "enter min frequency to have learning value  " << level << '\n';
}

}  // namespace

// Explains a refused answer. For example, level 2 with floor 10 and answer "7" gives "7 is not
// above 10; level 2 needs a whole number above level 1's 10".
std::string dropped_answer_note(std::int32_t level, std::int32_t floor,
                                const answer_reading& reading) {
    const std::string why = reading.blank        ? "no answer"
                            : reading.has_digits ? std::to_string(reading.value) +
                                                       " is not above " + std::to_string(floor)
                                                 : "not a whole number";
    const std::string below =
        level > 1 ? "level " + std::to_string(level - 1) + "'s " + std::to_string(floor)
                  : std::to_string(floor);
    return why + "; level " + std::to_string(level) + " needs a whole number above " + below;
}

// Returns empty for an answer taken exactly as typed, and the caller then writes no note.
// Saturation is named ahead of trailing text, so "99999999999x" says it was the largest.
std::string taken_answer_note(std::int32_t level, const answer_reading& reading) {
    const std::string took =
        "took " + std::to_string(reading.value) + " for level " + std::to_string(level);
    if (reading.saturated) {
        return took + ", the largest there can be";
    }
    if (reading.more) {
        return took + ", the whole number it starts with";
    }
    return {};
}

threshold_answer ask_threshold(std::int32_t level, std::int32_t floor, std::istream& in,
                               std::ostream& out, bool input_start, std::ostream* notes) {
    // The prompt is written once per level, not again after each refused attempt.
    write_prompt(level, out);
    // Only the first attempt of level 1 is read as the start of input, which is where byte-order
    // marks and the tolerance of a leading NUL apply.
    for (bool first = input_start;; first = false) {
        const attempt_read attempt = read_attempt(in, first);
        if (attempt.stop != input_stop::none) {
            return {attempt.stop, 0};
        }
        const answer_reading reading = read_answer(attempt.text);
        // The floor is 0 for level 1, so 0 and negative answers are refused there, as are blank
        // lines and non-numbers.
        const bool taken = reading.value > floor;
        // Worded only for a person: piped answers allocate nothing here.
        if (notes != nullptr) {
            const std::string line = taken ? taken_answer_note(level, reading)
                                           : dropped_answer_note(level, floor, reading);
            if (!line.empty()) {
                *notes << "booklearn: " << line << std::endl;
            }
        }
        if (taken) {
            return {input_stop::none, reading.value};
        }
    }
}

// accepted counts the levels taken so far, so that a stop can be explained against the last
// accepted answer.
dialogue_result ask_thresholds(std::istream& in, std::ostream& out, std::ostream* notes) {
    dialogue_result result;
    std::int32_t* const slots[] = {&result.limits.t1, &result.limits.t2, &result.limits.t3};
    std::int32_t floor = 0;
    for (std::int32_t level = 1; level <= 3; ++level) {
        const threshold_answer answer = ask_threshold(level, floor, in, out, level == 1, notes);
        if (answer.stop != input_stop::none) {
            result.stop = answer.stop;
            return result;
        }
        floor = answer.value;
        *slots[level - 1] = floor;
        result.accepted = level;
        if (level < 3 && floor == std::numeric_limits<std::int32_t>::max()) {
            // Waiting for an answer above it would be waiting for ever.
            write_prompt(level + 1, out);
            result.stop = input_stop::no_room;
            return result;
        }
    }
    return result;
}

std::string why_no_thresholds(const dialogue_result& result) {
    const std::string unchanged = "; nothing was changed";
    switch (result.stop) {
        case input_stop::not_text:
            return "the input is not text (a NUL byte); give the answers as text" + unchanged;
        case input_stop::utf16_text:
            return "the answers look like UTF-16; save them as ANSI or UTF-8 text" + unchanged;
        case input_stop::none:
        case input_stop::ended:
        case input_stop::no_room:
            break;
    }
    // The last accepted answer is the floor of the next: what was dropped
    // after it shows against it.
    const std::int32_t accepted[] = {result.limits.t1, result.limits.t2, result.limits.t3};
    // For example, with accepted 1 and t1 50, the message reads "level 2 needs a number above 50";
    // with nothing accepted, the floor is 0.
    const std::int32_t floor = result.accepted == 0 ? 0 : accepted[result.accepted - 1];
    const std::string next = "level " + std::to_string(result.accepted + 1) +
                             " needs a number above " + std::to_string(floor);
    if (result.stop == input_stop::no_room) {
        return next + ", and none is; give smaller thresholds" + unchanged;
    }
    return "the input ended; " + next + ", one a line" + unchanged;
}
