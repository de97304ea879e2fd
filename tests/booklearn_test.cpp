// The real binary in a temp directory: bytes in, exit status and bytes out.
// These run on every platform; booklearn_posix_test.cpp has the rest.
#include <gtest/gtest.h>

#include "arguments.h"
#include "book_dir_fixture.h"

namespace {

// Answers to the three prompts, one a line, that set the levels at 5, 10 and 20; every expected
// book below is worked from these three numbers.
const char* const thresholds_5_10_20 = "5\n10\n20\n";

using booklearn_run = book_dir_fixture;

TEST_F(booklearn_run, GradesEveryRecordAndKeepsItsOtherBytes) {
    // Each frequency sits on or beside a level edge: below 5 gives 0, 5 to 9 gives 1, 10 to 19
    // gives 2 and 20 or more gives 3, so -1, 0 and 4 all give 0 and 500 gives 3.
    const std::vector<std::int32_t> frequencies = {-1, 0, 4, 5, 9, 10, 19, 20, 500};
    const std::int32_t expected[] = {0, 0, 0, 1, 1, 2, 2, 3, 3};
    std::string before = random_book(frequencies, 1);
    // Record 0 starts with a non-zero learning value, so the run must overwrite it with 0 rather
    // than leave it.
    before.replace(16, 4, std::string("\x07\0\0\0", 4));  // a prior 7 below T1
    write_file(book, before);

    const run_result result = run(thresholds_5_10_20);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, three_prompts);
    const std::string after = read_file(book);
    ASSERT_EQ(after.size(), before.size());
    // Records are 20 bytes: the first 16 must come back unchanged, and only the last 4 hold the
    // new learning value.
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        EXPECT_EQ(after.substr(i * 20, 16), before.substr(i * 20, 16)) << "record " << i;
        EXPECT_EQ(learning_value_at(after, i), expected[i]) << "record " << i;
    }
    // Record 3, frequency 5, is also checked as raw bytes, which pins the value 1 to a
    // little-endian 32-bit field at offset 16 of its record.
    EXPECT_EQ(after.substr(3 * 20 + 16, 4), std::string("\x01\0\0\0", 4));
}

TEST_F(booklearn_run, LeavesARemainderUnderTwentyBytesUntouched) {
    // 0 and 19 bytes hold no whole record, 20 is exactly one, and 41 and 45 are two records with a
    // tail of 1 and 5 bytes; any tail must come back as it was.
    for (const std::size_t size : {0u, 19u, 20u, 41u, 45u}) {
        // The size doubles as the seed, so each case draws different bytes.
        const std::string full = random_book(3, static_cast<unsigned>(size));
        const std::string before = full.substr(0, size);
        write_file(book, before);
        EXPECT_EQ(run(thresholds_5_10_20).status, 0) << size << " bytes";
        EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20)) << size << " bytes";
    }
}

TEST_F(booklearn_run, SecondRunWithTheSameThresholdsChangesNothing) {
    // Three trailing bytes make a partial record that both runs must leave in place.
    write_file(book, random_book(500, 3) + "xyz");
    ASSERT_EQ(run(thresholds_5_10_20).status, 0);
    const std::string once = read_file(book);
    ASSERT_EQ(run(thresholds_5_10_20).status, 0);
    // A book that has already been graded is rewritten to identical bytes.
    EXPECT_EQ(read_file(book), once);
}

TEST_F(booklearn_run, AcceptsAnswersAsTheDialogueRulesSay) {
    // Frequencies that show which thresholds were taken.
    const std::vector<std::int32_t> probes = {1, 2, 5, 8, 9, 10, 11, 19, 20, 21};
    // Words, blank lines and values not above the floor are dropped; 127 characters of a line form
    // an attempt of their own; CRLF, a missing last line feed, leading blanks, a plus sign and a
    // UTF-8 mark are accepted; 0x1F reads as 0 and is dropped.
    const struct {
        std::string input;
        std::int32_t t1, t2, t3;
    } cases[] = {
        {"abc\n\n0\n-3\n5\n10\n20\n", 5, 10, 20},
        {std::string(127, 'x') + "9\n10\n20\n", 9, 10, 20},
        {"5\r\n10\r\n20\r\n", 5, 10, 20},
        {"  \t2abc\n+11\n0x1F\n19", 2, 11, 19},
        {"\xEF\xBB\xBF"
         "5\n10\n20\n",
         5, 10, 20},
    };
    for (const auto& c : cases) {
        // The seed is the same in every case, so each case grades the same probes, which straddle
        // every chosen level.
        const std::string before = random_book(probes, 5);
        write_file(book, before);
        const run_result result = run(c.input);
        EXPECT_EQ(result.status, 0) << c.input;
        EXPECT_EQ(result.output, three_prompts) << c.input;
        // The expected bytes are worked from the levels the dialogue should have taken, so a wrong
        // pick shows as a wrong learning value.
        EXPECT_EQ(read_file(book), updated_book(before, c.t1, c.t2, c.t3)) << c.input;
    }
}

TEST_F(booklearn_run, InputEndingEarlyLeavesTheBookUnopened) {
    const std::string before = random_book(10, 9);
    write_file(book, before);
    // Each case gives how many prompts appear before the input runs out: the third 10 is not above
    // 10; 99999999999 clamps to 2147483647, and nothing can lie above that; the 5 MiB line starts
    // with a 127-digit attempt that also clamps to the maximum.
    const struct {
        std::string input;
        std::size_t prompts;
    } cases[] = {
        {"", 1},
        {"5\n", 2},
        {"5\n10\n", 3},
        {"5\n10\n10\n", 3},
        {"99999999999\n2147483647\n", 2},
        {std::string(5 << 20, '7') + "\n", 2},
    };
    for (const auto& c : cases) {
        const run_result result = run(c.input);
        EXPECT_EQ(result.status, 2) << c.input.substr(0, 20);
        // The prompts differ only in their digit, so each is a third of three_prompts, and only
        // the first c.prompts of them must appear; status 2 goes with the book left unopened.
        EXPECT_EQ(result.output, three_prompts.substr(0, three_prompts.size() / 3 * c.prompts));
        EXPECT_EQ(read_file(book), before);
    }
}

TEST_F(booklearn_run, MissingBookIsNotCreated) {
    // All three prompts are written before the book is looked for, and status 1 reports that it is
    // missing.
    const run_result result = run(thresholds_5_10_20);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, three_prompts);
    // symlink_status lets the check see even a dangling link left at the name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(book)));
}

// No argument chooses a book: help is shown, anything else is refused before
// a prompt is written, input is read or any file is opened.
TEST_F(booklearn_run, NoArgumentEverChoosesABook) {
    const std::string before = random_book(10, 13);
    write_file(book, before);
    // A second copy under another name shows that naming a file never makes it the book.
    write_file(dir.path / "other.bin", before);
    const std::string refused =
        "booklearn: takes no arguments; run it where the book booknewformat358.bin is\n";
    // The four help spellings exit 0; anything else is refused with status 2, even the book's own
    // name, an empty argument, or help or version followed by a name.
    const struct {
        std::vector<std::string> arguments;
        int status;
        bool help;
    } cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"/?"}, 0, true},
        {{"-?"}, 0, true},
        {{"other.bin"}, 2, false},
        {{"booknewformat358.bin"}, 2, false},
        {{""}, 2, false},
        {{"--help", "other.bin"}, 2, false},
        {{"--version", "other.bin"}, 2, false},
    };
    for (const auto& c : cases) {
        // Each case is labelled by its first argument and its count, because the two-argument
        // cases share a first word with other cases.
        const std::string name =
            c.arguments.front() + " (" + std::to_string(c.arguments.size()) + ")";
        run_options options;
        options.input = thresholds_5_10_20;
        options.arguments = c.arguments;
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, c.status) << name;
        if (c.help) {
            EXPECT_TRUE(result.output.starts_with("usage: booklearn")) << name;
            EXPECT_NE(result.output.find("booknewformat358.bin in the current directory"),
                      std::string::npos);
            EXPECT_NE(result.output.find("Exit status"), std::string::npos);
            EXPECT_EQ(result.errors, "") << name;
        } else {
            EXPECT_EQ(result.output, "") << name;
            // A refusal writes only to standard error and leaves standard output empty.
            EXPECT_EQ(result.errors, as_text_output(refused)) << name;
        }
        EXPECT_EQ(read_file(book), before) << name;
        EXPECT_EQ(read_file(dir.path / "other.bin"), before) << name;
    }
}

// After a failure one line on standard error says what happened and what the
// book holds; after a pass, nothing.
TEST_F(booklearn_run, EachFailureIsExplainedInOneLine) {
    // A pass leaves standard error empty; status 1 is a missing book; status 2 is input that ended
    // early, and its line repeats the accepted levels and what the next level needs.
    const struct {
        std::string input;
        bool book_exists;
        int status;
        std::string line;
    } cases[] = {
        {"5\n10\n20\n", true, 0, ""},
        {"5\n10\n20\n", false, 1,
         "booklearn: no booknewformat358.bin here; run where the book is, or make one with "
         "booksample\n"},
        {"5\n10\n", true, 2,
         "booklearn: the input ended before three thresholds were accepted (level 1: 5, level 2: "
         "10; level 3 needs a whole number above 10, one answer a line); the book was not "
         "opened\n"},
    };
    for (const auto& c : cases) {
        // The book is removed first, so the case without a book has none and the others get a
        // fresh one.
        fs::remove(book);
        if (c.book_exists) {
            write_file(book, random_book(10, 19));
        }
        const run_result result = run(c.input);
        EXPECT_EQ(result.status, c.status) << c.line;
        EXPECT_EQ(result.errors, as_text_output(c.line));
        EXPECT_EQ(result.output, three_prompts);
    }
    fs::remove(book);
    // A directory at the book's name fails when it is opened; only the start and the end of the
    // line are fixed here, and what lies between is not checked.
    fs::create_directory(book);
    const run_result directory = run(thresholds_5_10_20);
    EXPECT_EQ(directory.status, 1);
    EXPECT_TRUE(directory.errors.starts_with("booklearn: booknewformat358.bin: "))
        << directory.errors;
    EXPECT_TRUE(directory.errors.ends_with(
        as_text_output("; nothing was changed; put that right, then run again\n")))
        << directory.errors;
}

TEST_F(booklearn_run, DirectoryNamedAsTheBookCannotBeOpened) {
    fs::create_directory(book);
    const run_result result = run(thresholds_5_10_20);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, three_prompts);
    // The failed run leaves the directory in place.
    EXPECT_TRUE(fs::is_directory(book));
}

// Input that is not text is refused before the book is opened: the book
// itself piped in by mistake, answers saved as UTF-16. A UTF-8 mark at the
// start is taken as text.
TEST_F(booklearn_run, InputThatIsNotTextIsRefused) {
    const std::string before = random_book(50, 23);
    write_file(book, before);
    const std::string not_text =
        "booklearn: the input is not text (it holds a NUL byte); the book was not opened\n";
    const std::string utf16 =
        "booklearn: the answers look like UTF-16 text; save them as plain text (ANSI or UTF-8); "
        "the book was not opened\n";
    // Puts a zero byte after each character, which is how ASCII text looks in little-endian
    // UTF-16.
    const auto utf16_le = [](const std::string& text) {
        std::string wide;
        for (const char c : text) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
    // The book's own bytes are refused at the first prompt; a NUL after one answer is met at the
    // second prompt, once 5 has been taken; UTF-16 is refused at the first prompt, with or without
    // its FF FE mark.
    const struct {
        std::string input;
        std::string line;
        std::size_t prompts;
    } cases[] = {
        {before, not_text, 1},
        {"5\n" + std::string(1, '\0') + "10\n20\n", not_text, 2},
        {"\xFF\xFE" + utf16_le("5\r\n10\r\n20\r\n"), utf16, 1},
        {utf16_le("5\r\n10\r\n20\r\n"), utf16, 1},
    };
    for (const auto& c : cases) {
        const run_result result = run(c.input);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errors, as_text_output(c.line));
        EXPECT_EQ(result.output, three_prompts.substr(0, three_prompts.size() / 3 * c.prompts));
        EXPECT_EQ(read_file(book), before);
    }
    run_options from_the_book;
    // input_path feeds the book file itself as standard input, the way a mistaken redirect would.
    from_the_book.input_path = book;
    const run_result piped = run_program(dir.path, from_the_book);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.errors, as_text_output(not_text));
    EXPECT_EQ(read_file(book), before);

    // A UTF-8 mark followed by CRLF answers is accepted, and the book is graded with 5, 10 and 20.
    const run_result marked =
        run("\xEF\xBB\xBF"
            "5\r\n10\r\n20\r\n");
    EXPECT_EQ(marked.status, 0) << marked.errors;
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
}

TEST_F(booklearn_run, InputEndedLineSaysWhatTheNextLevelNeeded) {
    const std::string before = random_book(10, 29);
    write_file(book, before);
    const std::string ended = "booklearn: the input ended before three thresholds were accepted (";
    // "5 10 20" on one line yields only 5, because the rest of that line belongs to the same
    // attempt; 2 and 1 are not above 3; empty input leaves level 1 needing a value above 0.
    const struct {
        std::string input;
        std::string why;
    } cases[] = {
        {"5 10 20\n", "level 1: 5; level 2 needs a whole number above 5, one answer a line"},
        {"3\n2\n1\n", "level 1: 3; level 2 needs a whole number above 3, one answer a line"},
        {"", "level 1 needs a whole number above 0, one answer a line"},
    };
    for (const auto& c : cases) {
        const run_result result = run(c.input);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errors, as_text_output(ended + c.why + "); the book was not opened\n"));
        EXPECT_EQ(read_file(book), before);
    }
}

TEST_F(booklearn_run, VersionIsShown) {
    run_options options;
    options.arguments = {"--version"};
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 0);
    // The version text is compared in full and must start with major version 1.
    EXPECT_EQ(result.output, as_text_output(version_text("booklearn")));
    EXPECT_TRUE(result.output.starts_with("booklearn 1.")) << result.output;
    EXPECT_EQ(result.errors, "");
    // --version creates no book.
    EXPECT_FALSE(fs::exists(fs::symlink_status(book)));
}

// The usage shows how to give the answers in the shells of the platform it
// runs on: there is no printf in cmd.
TEST_F(booklearn_run, HelpShowsAnswersInThisPlatformsWords) {
    run_options options;
    options.arguments = {"--help"};
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 0);
    // Windows is told apart by its line end.
    const bool windows = std::string(line_end) == "\r\n";
    const std::vector<std::string> present =
        windows ? std::vector<std::string>{"booklearn.exe < answers.txt",
                                           "type answers.txt | booklearn.exe",
                                           "Get-Content answers.txt | .\\booklearn.exe"}
                : std::vector<std::string>{"printf '5\\n10\\n20\\n' | booklearn",
                                           "booklearn < answers.txt"};
    for (const std::string& words : present) {
        EXPECT_NE(result.output.find(words), std::string::npos) << words;
    }
    // The other platform's commands must not appear in the help.
    EXPECT_EQ(result.output.find(windows ? "printf" : ".exe"), std::string::npos);
    // Every line fits an 80-column console.
    std::size_t start = 0;
    while (start < result.output.size()) {
        // On the last line find returns npos, so substr takes the rest of the text and start
        // becomes npos, which ends the loop.
        const std::size_t end = result.output.find('\n', start);
        const std::string line = result.output.substr(start, end - start);
        // On Windows the carriage return stays in the line and counts toward the limit.
        EXPECT_LT(line.size(), 80u) << line;
        start = end == std::string::npos ? end : end + 1;
    }
}

}  // namespace
