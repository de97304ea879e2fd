// booksample only ever creates: whatever is at the path already stays as it
// was.
#include <gtest/gtest.h>

#include "process_posix.h"

namespace {

run_result booksample(const fs::path& dir, std::vector<std::string> arguments) {
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = std::move(arguments);
    return run_program(dir, options);
}

TEST(Booksample, NeverReplacesAFile) {
    temp_dir dir;
    const std::string real_book = random_book(5, 91);
    write_file(dir.path / "booknewformat358.bin", real_book);
    write_file(dir.path / "mine.bin", "mine");
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.bin");
    const struct {
        std::vector<std::string> arguments;
        std::string at;
    } cases[] = {
        {{"1000"}, "booknewformat358.bin"},
        {{"3", "mine.bin"}, "mine.bin"},
        {{"3", "dangling.bin"}, "dangling.bin"},
    };
    for (const auto& c : cases) {
        const run_result result = booksample(dir.path, c.arguments);
        EXPECT_NE(result.status, 0) << c.at;
        EXPECT_EQ(result.errors, "booksample: " + c.at + ": exists already; nothing written\n");
    }
    EXPECT_EQ(read_file(dir.path / "booknewformat358.bin"), real_book);
    EXPECT_EQ(read_file(dir.path / "mine.bin"), "mine");
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST(Booksample, MakesANewBookOfWholeRecords) {
    temp_dir dir;
    const run_result result = booksample(dir.path, {"1234", "new.bin", "5"});
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string book = read_file(dir.path / "new.bin");
    ASSERT_EQ(book.size(), 1234u * 20);
    for (std::size_t i = 0; i < 1234; ++i) {
        ASSERT_GE(frequency_at(book, i), 0);
        ASSERT_LE(frequency_at(book, i), 999);
    }
}

}  // namespace
