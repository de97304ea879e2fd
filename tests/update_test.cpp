/*
 * Tests check how learning_value_for maps a frequency onto levels 0 to 3 against three thresholds,
 * and that update_book rewrites an opened read-write book to match updated_book.
 */
#include "update.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_support.h"

namespace {

TEST(LearningValueFor, GivesEachFrequencyTheLevelItReaches) {
    // With thresholds 5, 10 and 20, each level starts at its threshold: 4 gives 0, 5 gives 1, 19
    // gives 2 and 20 gives 3; negatives give 0.
    const std::int32_t frequencies[] = {-1, 0, 4, 5, 9, 10, 19, 20, 500};
    const std::int32_t values[] = {0, 0, 0, 1, 1, 2, 2, 3, 3};
    for (std::size_t i = 0; i < std::size(frequencies); ++i) {
        EXPECT_EQ(learning_value_for(frequencies[i], 5, 10, 20), values[i]) << frequencies[i];
    }
}

TEST(LearningValueFor, ComparesSignedAtTheBounds) {
    constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(learning_value_for(int_min, 1, 2, 3), 0);
    // A threshold of int_max is reached only by int_max itself, so int_max minus one stops at
    // level 2.
    EXPECT_EQ(learning_value_for(int_max, 1, 2, int_max), 3);
    EXPECT_EQ(learning_value_for(int_max - 1, 1, 2, int_max), 2);
    // Tested from level 3 down: the highest level reached wins.
    EXPECT_EQ(learning_value_for(7, 1, 8, 7), 3);
}

}  // namespace

namespace {

TEST(UpdateBook, UpdatesEveryWholeRecord) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    // The appended "rest" follows the generated records, and the expected bytes come from
    // updated_book on the same string.
    const std::string before = random_book(6, 53) + "rest";
    write_file(path, before);
    open_outcome book = open_book_file(path.string().c_str(), book_access::read_write);
    ASSERT_EQ(book.result, open_result::opened);
    EXPECT_EQ(update_book(std::move(book.file), {5, 10, 20}).status, exit_updated);
    EXPECT_EQ(read_file(path), updated_book(before, 5, 10, 20));
}

}  // namespace
