// Arbitrary bytes as standard input to the whole dialogue. The thresholds, the
// prompts written and why it stopped must equal those of a model of the rules
// built another way: memchr for the 127-character attempts and their NUL
// bytes, strtoll with clamping for the values.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "booklearn/dialogue.h"

namespace {

// What the model expects from ask_thresholds for one input: why it stopped, how many levels took a
// value (0 to 3), those values in order, and every prompt written, in the order written.
struct model_result {
    input_stop stop = input_stop::none;
    int accepted = 0;
    std::int32_t limits[3] = {0, 0, 0};
    std::string output;
};

// Zero bytes at every even place and no others, or at every odd place.
bool utf16_pairs(const std::uint8_t* bytes, std::size_t size) {
    // Under two bytes there is no pair, so even a lone NUL counts as not text rather than UTF-16.
    if (size < 2) {
        return false;
    }
    // Tries zeros at even places first, then at odd places; a single NUL out of place, or a
    // nonzero byte where a zero must be, rules that pass out. Example: {0x35, 0, 0x0A, 0} matches
    // with zeros at the odd places.
    for (const std::size_t zero_place : {0u, 1u}) {
        bool all = true;
        for (std::size_t i = 0; i < size; ++i) {
            all = all && ((bytes[i] == 0) == (i % 2 == zero_place));
        }
        if (all) {
            return true;
        }
    }
    return false;
}

// Replays the rules directly. Each attempt is at most 127 bytes and ends at a newline inside them,
// newline included. An attempt holding a NUL ends the dialogue. Otherwise strtoll reads its
// leading number, clamped into int32, and the number is taken for the level only if it is above
// the last value taken (0 before the first).
model_result model(const std::uint8_t* data, std::size_t size) {
    model_result result;
    std::size_t position = 0;
    // A three-byte leading mark is stepped over, but the attempt after it still counts as the
    // first for the UTF-16 check.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        position = 3;
    }
    // Either two-byte mark is noted here but acted on only inside the loop, after the first prompt
    // is added, so the expected output holds exactly one prompt.
    const bool utf16_mark = size >= 2 && (std::memcmp(data, "\xFF\xFE", 2) == 0 ||
                                          std::memcmp(data, "\xFE\xFF", 2) == 0);
    bool first = true;
    // The bound each taken value must exceed; starting at 0, the first level needs at least 1.
    std::int32_t floor = 0;
    for (int level = 1; level <= 3; ++level) {
        result.output +=
            "enter min frequency to have learning value  " + std::to_string(level) + "\n";
        if (utf16_mark) {
            result.stop = input_stop::utf16_text;
            return result;
        }
        bool found = false;
        while (!found && position < size) {
            // Example: 200 bytes with no newline give an attempt of 127 bytes, then one of 73. The
            // input "5\n7" gives "5\n" (length 2), then "7".
            const std::size_t window = std::min<std::size_t>(127, size - position);
            const void* line_end = std::memchr(data + position, '\n', window);
            const std::size_t length =
                line_end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(line_end) -
                                                    (data + position)) +
                               1
                         : window;
            // Only the very first attempt can be judged UTF-16; a NUL in any later attempt is
            // not_text.
            if (std::memchr(data + position, '\0', length) != nullptr) {
                result.stop = first && utf16_pairs(data + position, length) ? input_stop::utf16_text
                                                                            : input_stop::not_text;
                return result;
            }
            const std::string attempt(reinterpret_cast<const char*>(data + position), length);
            position += length;
            first = false;
            errno = 0;
            // strtoll skips leading white space, takes an optional sign and stops at the first
            // non-digit, so "12abc" gives 12 and "abc" gives 0, which is never above the floor. On
            // overflow it gives LLONG_MAX or LLONG_MIN, which the clamp brings to INT32_MAX or
            // INT32_MIN.
            long long value = std::strtoll(attempt.c_str(), nullptr, 10);
            value = std::max<long long>(std::min<long long>(value, INT32_MAX), INT32_MIN);
            // An attempt at or below the floor is dropped, and the next attempt is read for the
            // same level with no new prompt.
            if (value > floor) {
                floor = static_cast<std::int32_t>(value);
                result.limits[level - 1] = floor;
                result.accepted = level;
                found = true;
            }
        }
        // Input ran out before any value rose above the floor, so accepted stays at the level
        // before.
        if (!found) {
            result.stop = input_stop::ended;
            return result;
        }
        // After INT32_MAX no later level can go higher, so the next prompt is still written and
        // the run stops with no_room; at level 3 nothing follows, so this does not apply.
        if (level < 3 && floor == INT32_MAX) {
            result.output +=
                "enter min frequency to have learning value  " + std::to_string(level + 1) + "\n";
            result.stop = input_stop::no_room;
            return result;
        }
    }
    return result;
}

}  // namespace

// Runs the real dialogue and the model on the same bytes and aborts on any difference, so that the
// fuzzer keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    const dialogue_result result = ask_thresholds(in, out);
    const model_result expected = model(data, size);
    if (result.stop != expected.stop || result.accepted != expected.accepted ||
        out.str() != expected.output) {
        std::abort();
    }
    const std::int32_t limits[] = {result.limits.t1, result.limits.t2, result.limits.t3};
    // Each taken limit must equal the model's and be strictly above the one before it, or above 0
    // for the first.
    for (int i = 0; i < result.accepted; ++i) {
        if (limits[i] != expected.limits[i] || limits[i] <= (i == 0 ? 0 : limits[i - 1])) {
            std::abort();
        }
    }
    // Answering a person changes nothing of what is taken or written.
    std::istringstream typed(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream typed_out;
    std::ostringstream notes;
    // With a notes stream passed, the stop, the count taken and the prompts written must not
    // change; what lands in notes is not checked here.
    const dialogue_result told = ask_thresholds(typed, typed_out, &notes);
    if (told.stop != result.stop || told.accepted != result.accepted ||
        typed_out.str() != out.str()) {
        std::abort();
    }
    // Every stop other than none must come with a nonempty explanation.
    if (result.stop != input_stop::none && why_no_thresholds(result).empty()) {
        std::abort();
    }
    return 0;
}
