// booksample only ever creates: whatever is at the path already stays as it
// was, and a book gets its name only when whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "booksample/new_book.h"
#include "booksample/sample_book.h"
#include "console/amounts.h"
#include "console/program.h"
#include "test_support.h"

namespace {

// Runs the built booksample binary with `dir` as its working directory and returns its exit
// status, output and errors, so each test sees only the files the program left there.
run_result booksample(const fs::path& dir, std::vector<std::string> arguments) {
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = std::move(arguments);
    return run_program(dir, options);
}

// Each byte becomes two lowercase hex digits, high half first; the `& 0xF` keeps a negative char
// in range, e.g. 0xb6 held as -74 gives -74 >> 4 = -5, and -5 & 0xF = 11, so "b", then 6, so "b6".
std::string hex(const std::string& bytes) {
    std::string shown;
    for (const char byte : bytes) {
        const char* const digits = "0123456789abcdef";
        shown += digits[(byte >> 4) & 0xF];
        shown += digits[byte & 0xF];
    }
    return shown;
}

// The default name (RECORDS alone) and a FILE given outright are both checked; in each case the
// run must fail with status 1 and leave the file's bytes untouched.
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
        EXPECT_EQ(result.status, 1) << c.at;
        EXPECT_EQ(result.errors,
                  as_text_output("booksample: " + c.at +
                                 ": exists already; nothing written; remove it, or name another "
                                 "FILE\n"));
        // The error, less its line end, must fit in common_line_most characters so it stays on one
        // console line.
        EXPECT_LE(without_line_end(result.errors).size(), common_line_most);
    }
    EXPECT_EQ(read_file(dir.path / "booknewformat358.bin"), real_book);
    EXPECT_EQ(read_file(dir.path / "mine.bin"), "mine");
    // The listing shows that a refused run leaves no partial or temporary file beside the existing
    // ones.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"booknewformat358.bin", "mine.bin"}));
}

// The same seed gives the same bytes, run after run and release after
// release: the demo and the benchmarks rely on them.
TEST(Booksample, MakesTheSameBookFromTheSameSeed) {
    temp_dir dir;
    // Two records from seed 5 are pinned byte for byte below: 40 bytes, 20 per record, so any
    // change to the generator or the record layout fails here.
    ASSERT_EQ(booksample(dir.path, {"2", "five.bin", "5"}).status, 0);
    // A run with no SEED must give the same bytes as seed 1, which is why one.bin is compared with
    // default.bin.
    ASSERT_EQ(booksample(dir.path, {"1234", "default.bin"}).status, 0);
    ASSERT_EQ(booksample(dir.path, {"1234", "one.bin", "1"}).status, 0);
    EXPECT_EQ(hex(read_file(dir.path / "five.bin")),
              "b66068e2f4d1c369386c9aaf0500000002000000"
              "89292565fd30ba046a06068b0300000002000000");
    const std::string book = read_file(dir.path / "default.bin");
    EXPECT_EQ(read_file(dir.path / "one.bin"), book);
    ASSERT_EQ(book.size(), 1234u * 20);
    // Every record is checked, not a sample: frequency stays within 0..999 and the learning value
    // within 0..3.
    for (std::size_t i = 0; i < 1234; ++i) {
        ASSERT_GE(frequency_at(book, i), 0);
        ASSERT_LE(frequency_at(book, i), 999);
        ASSERT_GE(learning_value_at(book, i), 0);
        ASSERT_LE(learning_value_at(book, i), 3);
    }
    // Zero records is a valid book and is written as a file that exists with no bytes.
    EXPECT_EQ(booksample(dir.path, {"0", "empty.bin"}).status, 0);
    EXPECT_EQ(read_file(dir.path / "empty.bin"), "");
}

// An argument beginning with - is an option, never a file name; every usage
// error names the argument and the rule it breaks, and leaves no file.
TEST(Booksample, ArgumentsAndTheirErrors) {
    // The help cases compare only the start of the output, so text after the usage line may change
    // freely.
    const std::string usage = "usage: booksample RECORDS [FILE [SEED]]\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output_start;
        std::string errors;
    } cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"-?"}, 0, usage, ""},
        {{"10", "--help"}, 0, usage, ""},
        {{"10", "book.bin", "-h"}, 0, usage, ""},
        {{"--version"}, 0, version_text("booksample"), ""},
        {{"10", "--version"}, 0, version_text("booksample"), ""},
        {{"10", "-x"},
         2,
         "",
         "booksample: unknown option -x (a file of that name is written ./-x)\n"},
        {{"10", "-5"},
         2,
         "",
         "booksample: unknown option -5 (a file of that name is written ./-5)\n"},
        {{"-x"}, 2, "", "booksample: unknown option -x (see booksample --help)\n"},
        {{"--records=5"},
         2,
         "",
         "booksample: unknown option --records=5 (see booksample --help)\n"},
        {{},
         2,
         "",
         "booksample: RECORDS is missing: booksample RECORDS [FILE [SEED]] (see booksample "
         "--help)\n"},
        {{"abc"},
         2,
         "",
         "booksample: RECORDS = abc is not a whole number (digits only, such as 1000000)\n"},
        {{"10abc"},
         2,
         "",
         "booksample: RECORDS = 10abc is not a whole number (digits only, such as 1000000)\n"},
        {{"1e6"},
         2,
         "",
         "booksample: RECORDS = 1e6 is not a whole number (digits only, such as 1000000)\n"},
        {{"+5"},
         2,
         "",
         "booksample: RECORDS = +5 is not a whole number (digits only, such as 1000000)\n"},
        {{""},
         2,
         "",
         "booksample: RECORDS =  is not a whole number (digits only, such as 1000000)\n"},
        {{"-5"},
         2,
         "",
         "booksample: RECORDS = -5 is not a whole number (digits only, such as 1000000)\n"},
        {{"461168601842738791"},
         2,
         "",
         "booksample: RECORDS = 461168601842738791 is out of 0..461168601842738790\n"},
        {{"99999999999999999999999"},
         2,
         "",
         "booksample: RECORDS = 99999999999999999999999 is out of 0..461168601842738790\n"},
        {{"10", ""},
         2,
         "",
         "booksample: FILE is empty: give a file name, or leave it out for "
         "booknewformat358.bin\n"},
        {{"10", "s.bin", "x"},
         2,
         "",
         "booksample: SEED = x is not a whole number (digits only, such as 1000000)\n"},
        {{"10", "s.bin", "-1"},
         2,
         "",
         "booksample: SEED = -1 is not a whole number (digits only, such as 1000000)\n"},
        {{"10", "s.bin", "18446744073709551616"},
         2,
         "",
         "booksample: SEED = 18446744073709551616 is out of 0..18446744073709551615\n"},
        {{"10", "s.bin", "1", "2"},
         2,
         "",
         "booksample: too many arguments, from 2 on: booksample RECORDS [FILE [SEED]]\n"},
    };
    // Each case gets a fresh directory, so an empty listing proves that no case, not even help or
    // version, left a file; `shown` names the last argument to identify a failing case.
    for (const auto& c : cases) {
        temp_dir dir;
        const run_result result = booksample(dir.path, c.arguments);
        // RECORDS tops out at 461168601842738790 because that many 20-byte records is
        // 9223372036854775800 bytes, which still fits in int64; one more record would be
        // 9223372036854775820 bytes, past the int64 maximum. SEED spans the whole unsigned 64-bit
        // range.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_TRUE(result.output.starts_with(as_text_output(c.output_start))) << result.output;
        EXPECT_EQ(result.errors, as_text_output(c.errors)) << shown;
        EXPECT_TRUE(names_in(dir.path).empty()) << shown;
    }
    // The largest seed is a seed.
    temp_dir dir;
    // 18446744073709551615 is the largest unsigned 64-bit value, so it must be accepted even
    // though one more is refused.
    EXPECT_EQ(booksample(dir.path, {"1", "s.bin", "18446744073709551615"}).status, 0);
}

// A book that does not fit is refused before anything is written.
TEST(Booksample, RefusesABookLargerThanTheSpaceFree) {
    temp_dir dir;
    // 99999999999999 records of 20 bytes is 1999999999999980 bytes, which is about 1.776 times
    // 2^50 and so is shown as "1.8 PiB". The free space in the middle of the message varies
    // between machines, so only the start and end of the message are checked.
    const run_result huge = booksample(dir.path, {"99999999999999", "huge.bin"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_TRUE(huge.errors.starts_with("booksample: huge.bin: needs 1.8 PiB, but only "))
        << huge.errors;
    EXPECT_TRUE(huge.errors.ends_with(as_text_output(" is free there; nothing written\n")))
        << huge.errors;
    EXPECT_LE(without_line_end(huge.errors).size(), common_line_most) << huge.errors;
    // The space check must fail before the file is created, so the directory stays empty.
    EXPECT_TRUE(names_in(dir.path).empty());
}

// Sizes below 1024 are shown as a count of bytes, with "byte" for exactly 1; larger sizes use one
// decimal in binary units. 1048575 bytes shows as "1024.0 KiB" because it is still below 1 MiB,
// and INT64_MAX, just under 2^63, shows as "8.0 EiB".
TEST(Booksample, SizesForAPerson) {
    const struct {
        std::int64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},           {1023, "1023 bytes"},
        {1024, "1.0 KiB"},       {1048575, "1024.0 KiB"}, {1048576, "1.0 MiB"},
        {2000000000, "1.9 GiB"}, {INT64_MAX, "8.0 EiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readable_size(c.bytes), c.shown);
    }
}

// The leftover of a run that was killed while writing is removed by the
// next run for the same book; a file that only looks like one stays.
TEST(Booksample, RemovesOnlyItsOwnLeftovers) {
    temp_dir dir;
    const std::string tag = unfinished_tag;
    // A leftover is named as the book, then unfinished_tag, then exactly six letters or digits;
    // each kept name breaks one of these parts.
    const std::string leftover = "b.bin" + tag + "AbC123";
    const std::vector<std::string> kept = {
        "b.bin" + tag + "AbC12",    // not six letters
        "b.bin" + tag + "AbC1234",  // nor here
        "b.bin" + tag + "AbC12-",   // nor a letter
        "c.bin" + tag + "AbC123",   // another book's
        "b.bin.booksample.AbC123",  // another name
        "xb.bin" + tag + "AbC123",  // another book's
    };
    write_file(dir.path / leftover, "part of a book");
    for (const std::string& name : kept) {
        write_file(dir.path / name, "someone's");
    }
    // A directory whose name starts with the same prefix must also survive the clean-up.
    fs::create_directory(dir.path / ("b.bin" + tag + "Folder"));
    const run_result result = booksample(dir.path, {"10", "b.bin"});
    EXPECT_EQ(result.status, 0) << result.errors;
    // 10 records of 20 bytes: the run still writes a whole book after removing the leftover.
    EXPECT_EQ(read_file(dir.path / "b.bin").size(), 200u);
    EXPECT_FALSE(fs::exists(dir.path / leftover));
    for (const std::string& name : kept) {
        EXPECT_EQ(read_file(dir.path / name), "someone's") << name;
    }
    EXPECT_TRUE(fs::is_directory(dir.path / ("b.bin" + tag + "Folder")));
}

}  // namespace
