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

// 3 when frequency >= t3, else 2 when >= t2, else 1 when >= t1, else 0.
inline std::int32_t learning_value_for(std::int32_t frequency, std::int32_t t1, std::int32_t t2,
                                       std::int32_t t3) {
    // Tested from the top down, the highest level reached wins: the same as
    // counting the levels reached, once each threshold is made no higher
    // than those above it. Counted without a branch, as the frequencies of a
    // book follow no pattern a processor could guess, and a wrong guess on a
    // record still on its way from memory stalls the loads behind it. In a
    // loop over records the lowered thresholds are worked out once.
    const std::int32_t reach_2 = std::min(t2, t3);
    const std::int32_t reach_1 = std::min(t1, reach_2);
    return std::int32_t{frequency >= reach_1} + std::int32_t{frequency >= reach_2} +
           std::int32_t{frequency >= t3};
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
