// The threshold dialogue on the console.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "book/rule.h"

// The most characters one attempt holds; a longer line is read as several.
inline constexpr std::size_t attempt_limit = 127;

// Why reading the answers went no further.
enum class input_stop {
    none,        // an attempt was read
    ended,       // the input ended, or a read from it failed
    not_text,    // it holds a NUL byte
    utf16_text,  // it starts with a UTF-16 byte order mark, or its first attempt reads as UTF-16
    no_room,     // 2147483647 was accepted below level 3: no answer can be above it
};

// Decimal value of an attempt: leading white space, one optional sign, then
// digits up to the first other character; no digits is 0, and the value
// saturates at the 32-bit bounds.
std::int32_t convert_answer(std::string_view attempt);

// An attempt as convert_answer reads it, and what a person who typed it is
// told about it.
struct answer_reading {
    std::int32_t value = 0;
    bool blank = true;        // nothing but white space
    bool has_digits = false;  // else the value is 0 for want of a number
    bool saturated = false;   // the number was beyond the 32-bit bounds
    bool more = false;        // something other than white space followed the number
};
answer_reading read_answer(std::string_view attempt);

// Whether an attempt reads as UTF-16 text of the ASCII range: at least two
// bytes, every other one NUL and the rest not.
bool looks_like_utf16(std::string_view attempt);

// One attempt, or why there is none.
struct attempt_read {
    input_stop stop = input_stop::none;
    std::string text;  // the attempt, when stop is none
};

// The next attempt: characters up to and including the next line feed, at most
// attempt_limit of them. A NUL byte stops the reading with not_text.
// `input_start` says the attempt is the first of the input: then a UTF-8 byte
// order mark before it is skipped (not counted), a UTF-16 one stops with
// utf16_text, and after a NUL byte the attempt is read to its end to tell
// whether it is UTF-16.
attempt_read read_attempt(std::istream& in, bool input_start = false);

// The accepted answer, or why there is none.
struct threshold_answer {
    input_stop stop = input_stop::none;
    std::int32_t value = 0;  // when stop is none
};

// Writes the prompt for `level` once, then reads attempts until one is greater
// than `floor`, and returns it. Stops early when the input ends or is not
// text. `input_start` as in read_attempt. Without `notes`, rejected attempts
// are dropped silently; with it (a person is typing), each is answered there
// with one line, as is an accepted one that held more than its number.
threshold_answer ask_threshold(std::int32_t level, std::int32_t floor, std::istream& in,
                               std::ostream& out, bool input_start = false,
                               std::ostream* notes = nullptr);

// The line, without the program's name, that answers an attempt dropped at
// `level` for not being above `floor`.
std::string dropped_answer_note(std::int32_t level, std::int32_t floor,
                                const answer_reading& reading);

// The line, without the program's name, that tells what was taken of an
// accepted attempt that held more than its number; empty when it held only
// that.
std::string taken_answer_note(std::int32_t level, const answer_reading& reading);

// What the dialogue gave: all three thresholds when stop is none; otherwise
// why it stopped, and the first `accepted` of the thresholds it had accepted.
struct dialogue_result {
    input_stop stop = input_stop::none;
    int accepted = 0;
    thresholds limits{0, 0, 0};
};

// The three thresholds, each asked with the one before as its floor (0
// first), on input that starts here. Once 2147483647 is accepted below level
// 3, the next prompt is written and the dialogue stops with no_room, as if
// the input had ended there: no answer could ever be taken. `notes` as in
// ask_threshold.
dialogue_result ask_thresholds(std::istream& in, std::ostream& out, std::ostream* notes = nullptr);

// For a dialogue that stopped short: one line, without the program's name,
// that says why, what the next answer needed, and that nothing was changed.
std::string why_no_thresholds(const dialogue_result& result);
