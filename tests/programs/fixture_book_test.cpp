// A book made on x86-64 and kept in tests/fixtures comes out of every
// program as the same bytes on every machine, whatever its byte order:
// booksample makes it again from its seed, booklearn grades it through a
// mapped view and through positioned calls, and bookinfo shows the same
// figures. The fixtures were made on x86-64 Linux with
//     booksample 1000 sample-1000-seed-7.bin 7
//     bookinfo > sample-1000-seed-7-bookinfo.txt              (as booknewformat358.bin)
//     bookinfo 3 30 300 > sample-1000-seed-7-bookinfo-3-30-300.txt
//     printf '3\n30\n300\n' | booklearn                       (kept as ...-graded-3-30-300.bin)
#include <gtest/gtest.h>

#include <set>

#include "book/book_file.h"
#include "booklearn/update.h"
#include "test_support.h"

namespace {

std::string fixture(const std::string& name) {
    return read_file(fs::path(BOOKLEARN_FIXTURES) / name);
}

const std::string sample = "sample-1000-seed-7.bin";
const std::string graded = "sample-1000-seed-7-graded-3-30-300.bin";

// Empty when `got` is `expected`; else where it first differs, so that a
// failure names a record and a field rather than printing 20 KB.
std::string where_they_differ(const std::string& got, const std::string& expected) {
    const std::size_t common = std::min(got.size(), expected.size());
    for (std::size_t at = 0; at < common; ++at) {
        if (got[at] != expected[at]) {
            return "byte " + std::to_string(at) + " (record " + std::to_string(at / 20) +
                   ", byte " + std::to_string(at % 20) + ") is " +
                   std::to_string(static_cast<unsigned char>(got[at])) + ", not " +
                   std::to_string(static_cast<unsigned char>(expected[at]));
        }
    }
    if (got.size() != expected.size()) {
        return std::to_string(got.size()) + " bytes, not " + std::to_string(expected.size());
    }
    return "";
}

TEST(FixtureBook, BooksampleMakesItAgainFromItsSeed) {
    temp_dir dir;
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = {"1000", "book.bin", "7"};
    const run_result result = run_program(dir.path, options);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(where_they_differ(read_file(dir.path / "book.bin"), fixture(sample)), "");
}

// The graded bytes kept are the rule's, read and written little-endian by
// the tests' own code: bytes 0-15 of each record as they were, 16-19 the
// learning value. Every level is given and three records in four change,
// so a field read or written in the host's order cannot pass unseen.
TEST(FixtureBook, TheGradedBytesKeptAreTheRules) {
    const std::string before = fixture(sample);
    const std::string after = fixture(graded);
    ASSERT_EQ(where_they_differ(after, updated_book(before, 3, 30, 300)), "");
    std::set<std::int32_t> levels;
    std::size_t changed = 0;
    for (std::size_t index = 0; index < 1000; ++index) {
        EXPECT_EQ(after.substr(index * 20, 16), before.substr(index * 20, 16)) << index;
        levels.insert(learning_value_at(after, index));
        changed += learning_value_at(after, index) != learning_value_at(before, index);
    }
    EXPECT_EQ(levels, (std::set<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(changed, 756u);
}

TEST(FixtureBook, BooklearnGradesItToTheBytesKept) {
    temp_dir dir;
    write_file(dir.path / "booknewformat358.bin", fixture(sample));
    run_options options;
    options.input = "3\n30\n300\n";
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, three_prompts);
    EXPECT_EQ(where_they_differ(read_file(dir.path / "booknewformat358.bin"), fixture(graded)), "");
}

// The pass in this process, on each path in turn: the program takes the
// mapped one for a local book, and the positioned one on FUSE and network
// file systems, which the tests cannot mount everywhere.
TEST(FixtureBook, BothPathsGradeItToTheBytesKept) {
    temp_dir dir;
    const fs::path path = dir.path / "book.bin";
    for (const bool views : {true, false}) {
        const char* const way = views ? "mapped" : "positioned";
        write_file(path, fixture(sample));
        open_outcome book = open_book_file(path.string().c_str(), book_access::read_write);
        ASSERT_EQ(book.result, open_result::opened) << way;
        if (!views) {
            ASSERT_FALSE(use_positioned_calls(book.file)) << way;
        }
        EXPECT_EQ(book.file.view != nullptr, views) << way;
        EXPECT_EQ(update_book(std::move(book.file), {3, 30, 300}).status, exit_updated) << way;
        EXPECT_EQ(where_they_differ(read_file(path), fixture(graded)), "") << way;
    }
}

TEST(FixtureBook, BookinfoShowsTheFiguresKept) {
    temp_dir dir;
    write_file(dir.path / "booknewformat358.bin", fixture(sample));
    const struct {
        std::vector<std::string> arguments;
        std::string shown;
    } cases[] = {
        {{}, "sample-1000-seed-7-bookinfo.txt"},
        {{"3", "30", "300"}, "sample-1000-seed-7-bookinfo-3-30-300.txt"},
    };
    for (const auto& c : cases) {
        run_options options;
        options.program = BOOKINFO_BINARY;
        options.arguments = c.arguments;
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, 0) << c.shown << ": " << result.errors;
        EXPECT_EQ(result.output, as_text_output(fixture(c.shown))) << c.shown;
    }
    EXPECT_EQ(read_file(dir.path / "booknewformat358.bin"), fixture(sample));
}

}  // namespace
