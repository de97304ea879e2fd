// The rule: the learning value a record's frequency earns under three
// thresholds, and where its levels begin. A change to the rule is made here.
#pragma once

#include <algorithm>
#include <cstdint>

// The minimum frequencies for learning values 1, 2 and 3; 1 <= t1 < t2 < t3.
struct thresholds {
    std::int32_t t1;
    std::int32_t t2;
    std::int32_t t3;
};

// The least threshold there can be.
inline constexpr std::int64_t least_threshold = 1;

// All ones where `frequency` >= `threshold`, else all zeros: by arithmetic,
// which no compiler turns into a branch.
inline std::int32_t mask_at_least(std::int32_t frequency, std::int32_t threshold) {
    return static_cast<std::int32_t>(~((static_cast<std::int64_t>(frequency) - threshold) >> 63));
}

// 3 when frequency >= t3, else 2 when >= t2, else 1 when >= t1, else 0.
inline std::int32_t learning_value_for(std::int32_t frequency, std::int32_t t1, std::int32_t t2,
                                       std::int32_t t3) {
    // The highest level that holds wins, as tested from the top down; each
    // level taken by a mask, without a branch: the frequencies of a book
    // follow no pattern a processor could guess, and a wrong guess on a
    // record still on its way from memory stalls the loads behind it.
    std::int32_t value = 0;
    value ^= (value ^ 1) & mask_at_least(frequency, t1);
    value ^= (value ^ 2) & mask_at_least(frequency, t2);
    value ^= (value ^ 3) & mask_at_least(frequency, t3);
    return value;
}

// The least threshold that `frequency` falls short of: a level cut there
// leaves it below, and gives every higher frequency the level.
inline std::int64_t least_threshold_above(std::int32_t frequency) {
    return std::max<std::int64_t>(std::int64_t{frequency} + 1, least_threshold);
}

// The greatest threshold that `frequency` still reaches.
inline std::int64_t greatest_threshold_reached_by(std::int32_t frequency) {
    return frequency;
}
