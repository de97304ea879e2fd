// booksample only ever creates: whatever is at the path already stays as it
// was.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Runs the booksample binary in dir with the given arguments and returns its result.
run_result booksample(const fs::path& dir, std::vector<std::string> arguments) {
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = std::move(arguments);
    return run_program(dir, options);
}

// Given only a record count, booksample writes booknewformat358.bin; given a name, it writes that
// file. In both cases an existing file is reported and stays byte for byte as it was.
TEST(Booksample, NeverReplacesAFile) {
    temp_dir dir;
    const std::string real_book = random_book(5, 91);
    write_file(dir.path / "booknewformat358.bin", real_book);
    write_file(dir.path / "mine.bin", "mine");
    const struct {
        std::vector<std::string> arguments;
        std::string at;
    } cases[] = {
        {{"1000"}, "booknewformat358.bin"},
        {{"3", "mine.bin"}, "mine.bin"},
    };
    for (const auto& c : cases) {
        const run_result result = booksample(dir.path, c.arguments);
        EXPECT_NE(result.status, 0) << c.at;
        EXPECT_EQ(result.errors,
                  as_text_output("booksample: " + c.at + ": exists already; nothing written\n"));
    }
    EXPECT_EQ(read_file(dir.path / "booknewformat358.bin"), real_book);
    EXPECT_EQ(read_file(dir.path / "mine.bin"), "mine");
}

TEST(Booksample, MakesANewBookOfWholeRecords) {
    temp_dir dir;
    const run_result help = booksample(dir.path, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("usage: booksample RECORDS [FILE] [SEED]")) << help.output;
    // The arguments are the record count, the file and the seed.
    const run_result result = booksample(dir.path, {"1234", "new.bin", "5"});
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string book = read_file(dir.path / "new.bin");
    // 1234 records of 20 bytes make 24680 bytes, so no partial record is left.
    ASSERT_EQ(book.size(), 1234u * 20);
    for (std::size_t i = 0; i < 1234; ++i) {
        // Every drawn frequency lies in 0 to 999.
        ASSERT_GE(frequency_at(book, i), 0);
        ASSERT_LE(frequency_at(book, i), 999);
    }
}

// A book that does not fit is refused before anything is written.
TEST(Booksample, RefusesABookLargerThanTheSpaceFree) {
    temp_dir dir;
    // 99999999999999 records at 20 bytes each come to 1999999999999980 bytes.
    const run_result huge = booksample(dir.path, {"99999999999999", "huge.bin"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_TRUE(
        huge.errors.starts_with("booksample: huge.bin: a book of 99999999999999 records "
                                "takes 1999999999999980 bytes, but only "))
        << huge.errors;
    // Only the two ends of the line are fixed, because the free byte count between them depends on
    // the disk.
    EXPECT_TRUE(huge.errors.ends_with(as_text_output(" bytes are free there; nothing written\n")))
        << huge.errors;
    // The refusal comes before any writing, so no file appears at the name.
    EXPECT_FALSE(fs::exists(dir.path / "huge.bin"));
}

}  // namespace
