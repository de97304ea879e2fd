// The real binary in a temp directory: bytes in, exit status and bytes out.
// These run on every platform; booklearn_posix_test.cpp has the rest.
#include <gtest/gtest.h>

#include "book_dir_fixture.h"
#include "console/program.h"

namespace {

using booklearn_run = book_dir_fixture;

// Record i of the book holds frequencies[i], and expected[i] is its grade under thresholds 5, 10
// and 20: below 5 gives 0, 5 to 9 gives 1, 10 to 19 gives 2, and 20 or more gives 3. Each record
// is 20 bytes; only its last 4 bytes may change.
TEST_F(booklearn_run, GradesEveryRecordAndKeepsItsOtherBytes) {
    const std::vector<std::int32_t> frequencies = {-1, 0, 4, 5, 9, 10, 19, 20, 500};
    const std::int32_t expected[] = {0, 0, 0, 1, 1, 2, 2, 3, 3};
    std::string before = random_book(frequencies, 1);
    // Bytes 16 to 19 are record 0's learning value. A prior 7 there must come back as 0, since
    // frequency -1 is below 5, so the pass writes every record's grade and does not keep an old
    // one.
    before.replace(16, 4, std::string("\x07\0\0\0", 4));  // a prior 7 below T1
    write_file(book, before);

    const run_result result = run(thresholds_5_10_20);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, three_prompts);
    const std::string after = read_file(book);
    ASSERT_EQ(after.size(), before.size());
    // The first 16 bytes of each record must come back byte for byte; only the value at offset 16
    // is graded.
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        EXPECT_EQ(after.substr(i * 20, 16), before.substr(i * 20, 16)) << "record " << i;
        EXPECT_EQ(learning_value_at(after, i), expected[i]) << "record " << i;
    }
    // Record 3 has frequency 5, exactly the first threshold, so it gets 1. This checks the raw
    // bytes, least significant first, not only what learning_value_at reads.
    EXPECT_EQ(after.substr(3 * 20 + 16, 4), std::string("\x01\0\0\0", 4));
}

TEST_F(booklearn_run, LeavesARemainderUnderTwentyBytesUntouched) {
    // 0 is an empty book, 19 is less than one record, 20 is exactly one, and 41 and 45 are two
    // whole records followed by a tail of 1 and 5 bytes. updated_book gives the expected bytes for
    // each size.
    for (const std::size_t size : {0u, 19u, 20u, 41u, 45u}) {
        const std::string full = random_book(3, static_cast<unsigned>(size));
        const std::string before = full.substr(0, size);
        write_file(book, before);
        EXPECT_EQ(run(thresholds_5_10_20).status, 0) << size << " bytes";
        EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20)) << size << " bytes";
    }
}

TEST_F(booklearn_run, SecondRunWithTheSameThresholdsChangesNothing) {
    // The 3 trailing bytes make a remainder that is not a whole record. The second pass must leave
    // both the records and that tail as the first pass left them.
    write_file(book, random_book(500, 3) + "xyz");
    ASSERT_EQ(run(thresholds_5_10_20).status, 0);
    const std::string once = read_file(book);
    ASSERT_EQ(run(thresholds_5_10_20).status, 0);
    EXPECT_EQ(read_file(book), once);
}

TEST_F(booklearn_run, AcceptsAnswersAsTheDialogueRulesSay) {
    // Frequencies that show which thresholds were taken.
    const std::vector<std::int32_t> probes = {1, 2, 5, 8, 9, 10, 11, 19, 20, 21};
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
        const std::string before = random_book(probes, 5);
        write_file(book, before);
        const run_result result = run(c.input);
        EXPECT_EQ(result.status, 0) << c.input;
        EXPECT_EQ(result.output, three_prompts) << c.input;
        EXPECT_EQ(read_file(book), updated_book(before, c.t1, c.t2, c.t3)) << c.input;
    }
}

TEST_F(booklearn_run, InputEndingEarlyLeavesTheBookUnopened) {
    const std::string before = random_book(10, 9);
    write_file(book, before);
    // prompts is how many prompts are written before the input runs out. Every case ends with
    // status 2, and the book's bytes are compared with what was written before.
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
        // The prompt output is cut at a third of three_prompts per prompt, so all three prompts
        // must have the same length.
        EXPECT_EQ(result.output, three_prompts.substr(0, three_prompts.size() / 3 * c.prompts));
        EXPECT_EQ(read_file(book), before);
    }
}

TEST_F(booklearn_run, MissingBookIsNotCreated) {
    const run_result result = run(thresholds_5_10_20);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, three_prompts);
    // symlink_status is used so that even a dangling link left at the book's name would count as
    // something created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(book)));
}

// No argument chooses a book: help is shown, anything else is refused before
// a prompt is written, input is read or any file is opened.
TEST_F(booklearn_run, NoArgumentEverChoosesABook) {
    const std::string before = random_book(10, 13);
    write_file(book, before);
    write_file(dir.path / "other.bin", before);
    const std::string refused =
        "booklearn: takes no arguments; run it where booknewformat358.bin is (see booklearn "
        "--help)\n";
    // status is the expected exit status; help says whether usage is expected on standard output
    // rather than the refusal on standard error.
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
        {{"-v"}, 2, false},
        {{"help"}, 2, false},
    };
    for (const auto& c : cases) {
        // Every case has at least one argument, so front() is always valid. The count is added so
        // that "--help" alone can be told apart from "--help other.bin".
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
            EXPECT_EQ(result.errors, as_text_output(refused)) << name;
        }
        // Both files are compared after every case, including help, so no argument may ever cause
        // either one to be rewritten.
        EXPECT_EQ(read_file(book), before) << name;
        EXPECT_EQ(read_file(dir.path / "other.bin"), before) << name;
    }
}

// After a failure one line on standard error says what happened, what the
// book holds and what to do, in at most 100 characters; after a pass,
// nothing. These are the common failures every platform shares.
TEST_F(booklearn_run, EachFailureIsExplainedInOneShortLine) {
    // What stands at the book's name before each case: the book itself, nothing at all, or a
    // directory.
    enum class at_the_name { book, nothing, directory };
    const struct {
        at_the_name there;
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::size_t prompts;
        std::string line;
    } cases[] = {
        {at_the_name::book, {}, "5\n10\n20\n", 0, 3, ""},
        {at_the_name::nothing,
         {},
         "5\n10\n20\n",
         1,
         3,
         "booklearn: no booknewformat358.bin here; run where the book is, or make one with "
         "booksample\n"},
        {at_the_name::directory,
         {},
         "5\n10\n20\n",
         1,
         3,
         "booklearn: booknewformat358.bin is a directory; nothing was changed; run where the book "
         "is\n"},
        {at_the_name::book,
         {},
         "5\n10\n",
         2,
         3,
         "booklearn: the input ended; level 3 needs a number above 10, one a line; nothing was "
         "changed\n"},
        // The largest floor there can be a next level for.
        {at_the_name::book,
         {},
         "2147483645\n2147483646\n",
         2,
         3,
         "booklearn: the input ended; level 3 needs a number above 2147483646, one a line; "
         "nothing was changed\n"},
        {at_the_name::book,
         {},
         std::string("5\n\0", 3),
         2,
         2,
         "booklearn: the input is not text (a NUL byte); give the answers as text; nothing was "
         "changed\n"},
        {at_the_name::book,
         {},
         "\xFF\xFE",
         2,
         1,
         "booklearn: the answers look like UTF-16; save them as ANSI or UTF-8 text; nothing was "
         "changed\n"},
        {at_the_name::book,
         {"-v"},
         "5\n10\n20\n",
         2,
         0,
         "booklearn: takes no arguments; run it where booknewformat358.bin is (see booklearn "
         "--help)\n"},
    };
    const std::string before = random_book(10, 19);
    for (const auto& c : cases) {
        // Whatever the previous case left at the name is cleared first; fs::remove also removes
        // the empty directory made for the directory case.
        fs::remove(book);
        if (c.there == at_the_name::book) {
            write_file(book, before);
        } else if (c.there == at_the_name::directory) {
            fs::create_directory(book);
        }
        run_options options;
        options.input = c.input;
        options.arguments = c.arguments;
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, c.status) << c.line;
        EXPECT_EQ(result.errors, as_text_output(c.line));
        EXPECT_LE(without_line_end(result.errors).size(), common_line_most) << c.line;
        EXPECT_EQ(result.output, three_prompts.substr(0, three_prompts.size() / 3 * c.prompts));
        // The book is compared only after a failure; after a pass its bytes are meant to change.
        if (c.there == at_the_name::book && c.status != 0) {
            EXPECT_EQ(read_file(book), before) << c.line;
        }
        // No run may create a directory at the book's name, and none may remove one that is there.
        EXPECT_EQ(fs::is_directory(book), c.there == at_the_name::directory) << c.line;
    }
}

TEST_F(booklearn_run, DirectoryNamedAsTheBookCannotBeOpened) {
    fs::create_directory(book);
    const run_result result = run(thresholds_5_10_20);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, three_prompts);
    EXPECT_TRUE(fs::is_directory(book));
}

// Input that is not text is refused before the book is opened: the book
// itself piped in by mistake, answers saved as UTF-16. A UTF-8 mark at the
// start is taken as text.
TEST_F(booklearn_run, InputThatIsNotTextIsRefused) {
    const std::string before = random_book(50, 23);
    write_file(book, before);
    const std::string not_text =
        "booklearn: the input is not text (a NUL byte); give the answers as text; nothing was "
        "changed\n";
    const std::string utf16 =
        "booklearn: the answers look like UTF-16; save them as ANSI or UTF-8 text; nothing was "
        "changed\n";
    // This widens each byte to two, the byte followed by a zero, which is the UTF-16LE form of
    // ASCII text.
    const auto utf16_le = [](const std::string& text) {
        std::string wide;
        for (const char c : text) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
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
    // The book is given as standard input from the file itself rather than as bytes supplied by
    // the test, as it would be by a mistaken redirect.
    from_the_book.input_path = book;
    const run_result piped = run_program(dir.path, from_the_book);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.errors, as_text_output(not_text));
    EXPECT_EQ(read_file(book), before);

    // A UTF-8 mark at the start followed by CRLF answers must pass and grade the book with 5, 10
    // and 20.
    const run_result marked =
        run("\xEF\xBB\xBF"
            "5\r\n10\r\n20\r\n");
    EXPECT_EQ(marked.status, 0) << marked.errors;
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
}

TEST_F(booklearn_run, InputEndedLineSaysWhatTheNextLevelNeeded) {
    const std::string before = random_book(10, 29);
    write_file(book, before);
    const struct {
        std::string input;
        std::string why;
    } cases[] = {
        {"5 10 20\n", "the input ended; level 2 needs a number above 5, one a line"},
        {"3\n2\n1\n", "the input ended; level 2 needs a number above 3, one a line"},
        {"", "the input ended; level 1 needs a number above 0, one a line"},
        // No answer could be above it: the same line whatever follows.
        {"99999999999\n",
         "level 2 needs a number above 2147483647, and none is; give smaller thresholds"},
        {"99999999999\n5\n10\n",
         "level 2 needs a number above 2147483647, and none is; give smaller thresholds"},
    };
    for (const auto& c : cases) {
        const run_result result = run(c.input);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errors, as_text_output("booklearn: " + c.why + "; nothing was changed\n"));
        // Here the bound is any_line_most, not common_line_most as in the other failure tests.
        EXPECT_LE(without_line_end(result.errors).size(), any_line_most);
        EXPECT_EQ(read_file(book), before);
    }
}

TEST_F(booklearn_run, VersionIsShown) {
    run_options options;
    options.arguments = {"--version"};
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, as_text_output(version_text("booklearn")));
    EXPECT_TRUE(result.output.starts_with("booklearn 1.")) << result.output;
    EXPECT_EQ(result.errors, "");
    // Asking for the version must not create the book.
    EXPECT_FALSE(fs::exists(fs::symlink_status(book)));
}

// The usage shows how to give the answers in the shells of the platform it
// runs on: there is no printf in cmd.
TEST_F(booklearn_run, HelpShowsAnswersInThisPlatformsWords) {
    run_options options;
    options.arguments = {"--help"};
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 0);
    // The line end that as_text_output uses tells which platform the binary was built for.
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
    // The other platform's words must not appear: printf on Windows, and .exe elsewhere.
    EXPECT_EQ(result.output.find(windows ? "printf" : ".exe"), std::string::npos);
    // Every line fits an 80-column console.
    std::size_t start = 0;
    // When no newline is left, end is npos, so substr takes the rest of the output and start
    // becomes npos, which ends the loop. Each line is measured without its '\n'; a '\r' before it
    // still counts toward the 80.
    while (start < result.output.size()) {
        const std::size_t end = result.output.find('\n', start);
        const std::string line = result.output.substr(start, end - start);
        EXPECT_LT(line.size(), 80u) << line;
        start = end == std::string::npos ? end : end + 1;
    }
}

}  // namespace
