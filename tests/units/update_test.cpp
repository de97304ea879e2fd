#include "booklearn/update.h"
#include "booklearn/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sstream>

#include "test_support.h"

namespace {

TEST(LearningValueFor, GivesEachFrequencyTheLevelItReaches) {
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
    EXPECT_EQ(learning_value_for(int_max, 1, 2, int_max), 3);
    EXPECT_EQ(learning_value_for(int_max - 1, 1, 2, int_max), 2);
    // Tested from level 3 down: the highest level reached wins.
    EXPECT_EQ(learning_value_for(7, 1, 8, 7), 3);
}

// The rule as written, one test after another from the top down, against
// the rule's own form for every order of small thresholds, equal ones
// included, and the frequencies around them.
TEST(LearningValueFor, IsTheTopDownTestForThresholdsInAnyOrder) {
    const auto top_down = [](std::int32_t f, std::int32_t t1, std::int32_t t2, std::int32_t t3) {
        if (f >= t3) {
            return 3;
        }
        if (f >= t2) {
            return 2;
        }
        return f >= t1 ? 1 : 0;
    };
    for (std::int32_t t1 = -1; t1 <= 3; ++t1) {
        for (std::int32_t t2 = -1; t2 <= 3; ++t2) {
            for (std::int32_t t3 = -1; t3 <= 3; ++t3) {
                for (std::int32_t f = -2; f <= 4; ++f) {
                    EXPECT_EQ(learning_value_for(f, t1, t2, t3), top_down(f, t1, t2, t3))
                        << f << " under " << t1 << " " << t2 << " " << t3;
                }
            }
        }
    }
}

}  // namespace

namespace {

TEST(UpdateBook, UpdatesEveryWholeRecord) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    const std::string before = random_book(6, 53) + "rest";
    write_file(path, before);
    open_outcome book = open_book_file(path.string().c_str(), book_access::read_write);
    ASSERT_EQ(book.result, open_result::opened);
    EXPECT_EQ(update_book(std::move(book.file), {5, 10, 20}).status, exit_updated);
    EXPECT_EQ(read_file(path), updated_book(before, 5, 10, 20));
}

// Through a view and through positioned calls alike: a pass whose values
// all hold already writes nothing, so the book's modification time stays as
// it was; one over a book half of whose values hold writes the other half.
TEST(UpdateBook, WritesOnlyWhatChanges) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    const std::string before = random_book(100'000, 57);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    const std::string half_done =
        after_pass.substr(0, before.size() / 2) + before.substr(before.size() / 2);
    for (const bool views : {true, false}) {
        for (const std::string& start : {after_pass, half_done}) {
            write_file(path, start);
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
            // As the file system keeps it, which may be coarser.
            const auto long_ago = fs::last_write_time(path);
            open_outcome book = open_book_file(path.string().c_str(), book_access::read_write);
            ASSERT_EQ(book.result, open_result::opened);
            if (!views) {
                ASSERT_FALSE(use_positioned_calls(book.file));
            }
            EXPECT_EQ(update_book(std::move(book.file), {5, 10, 20}).status, exit_updated);
            EXPECT_TRUE(read_file(path) == after_pass) << views;
            EXPECT_EQ(fs::last_write_time(path) == long_ago, start == after_pass) << views;
        }
    }
}

}  // namespace

namespace {

// Without the C stream behind the input (as a caller with a string stream
// has none), input that ends early is told as such, with nothing to ask a
// stream for.
TEST(RunBooklearn, InputThatEndsWithoutAStreamGivesNoThresholds) {
    std::istringstream in("5\n10\n");
    std::ostringstream out;
    const run_outcome outcome = run_booklearn(in, out);
    EXPECT_EQ(outcome.status, exit_no_thresholds);
    EXPECT_FALSE(outcome.failure.empty());
}

}  // namespace
