// bookinfo through its binary: what it shows, that its preview is what
// booklearn then writes, and that it never writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "book_dir_fixture.h"

namespace {

using bookinfo_run = book_dir_fixture;

// Each of `lines`, as written on a text stream, somewhere in `output`.
void expect_each_in(const std::string& output, std::initializer_list<const char*> lines) {
    // Each line is searched for anywhere in the output, so the order between the lines is not
    // checked.
    for (const char* line : lines) {
        EXPECT_NE(output.find(as_text_output(line)), std::string::npos) << line << output;
    }
}

TEST_F(bookinfo_run, ShowsCountsSpreadAndLearningValues) {
    // Ten records of 20 bytes plus three stray bytes make the 203 bytes and 3 trailing bytes of
    // the first expected line.
    std::string before;
    const std::int32_t frequencies[] = {-1, 0, 4, 5, 9, 10, 19, 20, 500, 7};
    const std::int32_t values[] = {0, 0, 1, 1, 2, 3, 3, 3, 9, -4};
    for (std::size_t i = 0; i < std::size(frequencies); ++i) {
        before += record_of("abcdefghijkl", frequencies[i], values[i]);
    }
    write_file(book, before + "xyz");
    const run_result result = bookinfo({});
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string& out = result.output;
    // Sorted, the frequencies are -1 0 4 5 7 9 10 19 20 500, so nearest rank gives p25 = 4 (rank
    // 3), p50 = 7, p75 = 19 (rank 8) and p99 = 500. The shares' thresholds are each quartile plus
    // one, 5 8 20, which split the ten records 3, 2, 3 and 2. In these lines a bar has one # per 5
    // percent, and the stored 9 and -4 fall under other.
    expect_each_in(
        out,
        {
            "book booknewformat358.bin: 203 bytes, 10 records, 3 trailing bytes after the last "
            "record\n",
            "frequency  min -1  max 500\n",
            "percentile  p10 -1  p25 4  p50 7  p75 19  p90 20  p99 500\n",
            "four near-equal shares: 5 8 20 (30.0% 20.0% 30.0% 20.0%)\n",
            "                     <= 0           2   20.0%  ####\n"
            "                        1           0    0.0%\n"
            "                      2-3           0    0.0%\n"
            "                      4-7           3   30.0%  ######\n",
            "                  256-511           1   10.0%  ##\n\n",
            "  0                         2    20.0%  ####\n",
            "  3                         3    30.0%  ######\n",
            "  other                     2    20.0%  ####\n",
        });
    // With no thresholds given there is neither a preview table nor a threshold marker.
    EXPECT_EQ(out.find("with thresholds"), std::string::npos);
    EXPECT_EQ(out.find("<- T"), std::string::npos);
    // The book is byte for byte as it was, trailing bytes included.
    EXPECT_EQ(read_file(book), before + "xyz");

    // An empty book named on the command line is a success with zero records, not an error.
    write_file(dir.path / "empty.bin", "");
    const run_result empty = bookinfo({"empty.bin"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.output.find("0 bytes, 0 records"), std::string::npos) << empty.output;
}

TEST_F(bookinfo_run, MarksWhereEachThresholdCuts) {
    write_file(book, random_book({0, 1, 3, 5, 6, 9, 40, 70, 100}, 47));
    // Leading plus signs are accepted and dropped, as the heading's 5 6 64 shows. T1 = 5 and T2 =
    // 6 both fall in the 4-7 row, which holds 5 and 6 (2 of 9 records, or 22.2%), so one marker
    // names both.
    const run_result result = bookinfo({"+5", "6", "+64"});
    ASSERT_EQ(result.status, 0) << result.errors;
    expect_each_in(
        result.output,
        {
            "                      4-7           2   22.2%  ####                  <- T1 T2\n",
            "                   64-127           2   22.2%  ####                  <- T3\n",
            "\nwith thresholds 5 6 64\n",
        });
    for (const std::string& line : {std::string("book"), std::string("spread")}) {
        EXPECT_NE(result.output.find(line), std::string::npos);
    }
    // Every output line must fit in 80 columns, not counting a carriage return at its end.
    std::size_t start = 0;
    while (start < result.output.size()) {
        const std::size_t end = result.output.find('\n', start);
        const std::string line = result.output.substr(start, end - start);
        EXPECT_LE(line.size() - (line.ends_with('\r') ? 1 : 0), 80u) << line;
        start = end + 1;
    }
}

TEST_F(bookinfo_run, PreviewIsWhatBooklearnThenWrites) {
    const std::string before = random_book(1000, 41);
    write_file(book, before);
    // The preview for 6 12 25 runs first. Then booklearn runs in the same directory with the same
    // three answers on its input.
    const run_result preview = bookinfo({"6", "12", "25"});
    ASSERT_EQ(preview.status, 0) << preview.errors;
    const auto table_start = preview.output.find(as_text_output("with thresholds 6 12 25\n"));
    ASSERT_NE(table_start, std::string::npos) << preview.output;

    run_options options;
    options.input = "6\n12\n25\n";
    ASSERT_EQ(run_program(dir.path, options).status, 0);
    const std::string after = read_file(book);
    // Counts the records whose stored learning value the pass altered; this must equal the
    // preview's figure.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < 1000; ++i) {
        changed += learning_value_at(after, i) != learning_value_at(before, i) ? 1u : 0u;
    }
    EXPECT_NE(preview.output.find(std::to_string(changed) + " of 1000 records would change"),
              std::string::npos)
        << preview.output;

    // What the preview promised for each value is what the book now holds.
    const run_result now = bookinfo({book.string()});
    ASSERT_EQ(now.status, 0);
    const std::string promised = preview.output.substr(table_start);
    // Each value row of the book as it now is must appear word for word in the preview's table.
    // The search starts at the table's heading, so the earlier rows of current values cannot
    // match.
    for (const char* row : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 "}) {
        const auto at = now.output.find(row);
        ASSERT_NE(at, std::string::npos);
        // The row runs from its leading newline to the next, so the text searched for includes the
        // newline before it.
        const std::string line = now.output.substr(at, now.output.find('\n', at + 1) - at);
        EXPECT_NE(promised.find(line), std::string::npos) << line << " not in " << promised;
    }
}

TEST_F(bookinfo_run, ErrorsNameTheFileTheArgumentAndTheRule) {
    write_file(dir.path / "short.bin", "abc");
    fs::create_directory(dir.path / "folder.bin");
    // Status 1 is for a book that cannot be read and 2 for a bad command line. Either way,
    // standard error carries one line and standard output nothing.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{}, 1, "bookinfo: booknewformat358.bin: No such file or directory\n"},
        {{"folder.bin"}, 1, "bookinfo: folder.bin: "},
        {{"short.bin", "5", "5", "6"}, 2, "bookinfo: T2 = 5 is not above T1 = 5\n"},
        {{"x.bin", "0", "5", "6"}, 2, "bookinfo: T1 = 0 is out of 1..2147483647\n"},
        {{"5", "10", "2x"}, 2, "bookinfo: T3 = 2x is not a whole number\n"},
        {{"-5", "10", "20"}, 2, "bookinfo: T1 = -5 is out of 1..2147483647\n"},
        {{" 5", "10", "20"}, 2, "bookinfo: T1 =  5 is not a whole number\n"},
        {{"5", "10", "2147483648"}, 2, "bookinfo: T3 = 2147483648 is out of 1..2147483647\n"},
        {{"5", "10", "99999999999"}, 2, "bookinfo: T3 = 99999999999 is out of 1..2147483647\n"},
        {{"++5", "10", "20"}, 2, "bookinfo: T1 = ++5 is not a whole number\n"},
        {{"+", "10", "20"}, 2, "bookinfo: T1 = + is not a whole number\n"},
        {{"5", "10", "20", "other.bin"},
         2,
         "bookinfo: the book comes first: bookinfo other.bin 5 10 20\n"},
        {{"a", "b"}, 2, "bookinfo: thresholds come three at a time: bookinfo [BOOK] [T1 T2 T3]\n"},
        {{"a", "1", "2", "3", "4"},
         2,
         "bookinfo: too many arguments, from 4 on: bookinfo [BOOK] [T1 T2 T3]\n"},
        {{"--bogus"}, 2, "bookinfo: unknown option --bogus (see bookinfo --help)\n"},
        {{"--version"}, 2, "bookinfo: unknown option --version (see bookinfo --help)\n"},
        {{"short.bin", "/?"}, 2, "bookinfo: unknown option /? (see bookinfo --help)\n"},
        {{"-x", "5", "10", "20"}, 2, "bookinfo: unknown option -x (see bookinfo --help)\n"},
    };
    // The x.bin case shows the thresholds are judged before the book is opened: the file does not
    // exist, yet the error is about T1.
    for (const auto& c : cases) {
        const run_result result = bookinfo(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.error;
        const std::string error = as_text_output(c.error);
        // Only the start is compared, since a reason can follow it, as with the directory
        // folder.bin.
        EXPECT_EQ(result.errors.substr(0, error.size()), error);
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << c.error;
        EXPECT_EQ(result.output, "");
    }
    // Only now does the default book exist, which is why the earlier case without arguments failed
    // to open it. T3 may be int_max itself.
    write_file(book, random_book(3, 49));
    EXPECT_EQ(bookinfo({"5", "10", "2147483647"}).status, 0);
    // "/?" alone asks for help, though after a book it is an unknown option; help goes to standard
    // output with status 0.
    for (const char* help : {"--help", "-h", "/?"}) {
        const run_result shown = bookinfo({help});
        EXPECT_EQ(shown.status, 0) << help;
        // rfind at position 0 checks that the output begins with the usage line.
        EXPECT_EQ(shown.output.rfind("usage: bookinfo [BOOK] [T1 T2 T3]", 0), 0u) << help;
    }
}

// A threshold beyond every frequency has no row of its own in the chart: a
// line says what it does instead.
TEST_F(bookinfo_run, SaysWhatAThresholdBeyondEveryFrequencyDoes) {
    write_file(book, random_book({5, 6, 100, 998}, 87));
    // T1 = 3 is at or below the least frequency, 5, while T2 and T3 are above the greatest, 998,
    // so each of the three gets a sentence.
    const run_result result = bookinfo({"3", "999", "2000"});
    ASSERT_EQ(result.status, 0) << result.errors;
    expect_each_in(
        result.output,
        {
            "T1 = 3 is at or below every frequency (min 5): every record gets 1 or more\n",
            "T2 = 999 is above every frequency (max 998): no record gets 2\n",
            "T3 = 2000 is above every frequency (max 998): no record gets 3\n",
        });
    // 999 is in the same row as 998: marked there too.
    EXPECT_NE(result.output.find(as_text_output("<- T2\n")), std::string::npos) << result.output;
}

}  // namespace
