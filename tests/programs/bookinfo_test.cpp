// bookinfo through its binary: what it shows, that its preview is what
// booklearn then writes, and that it never writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

#include "console/program.h"

#include "book_dir_fixture.h"

namespace {

using bookinfo_run = book_dir_fixture;

// Each of `lines`, as written on a text stream, somewhere in `output`.
void expect_each_in(const std::string& output, std::initializer_list<const char*> lines) {
    // as_text_output turns each expected line into the form a text stream writes, so the search
    // matches the program's line ends.
    for (const char* line : lines) {
        EXPECT_NE(output.find(as_text_output(line)), std::string::npos) << line << output;
    }
}

// Every line of `output` within 80 columns.
void expect_within_80_columns(const std::string& output) {
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        // A carriage return before the newline is not counted toward the 80 columns.
        EXPECT_LE(line.size() - (line.ends_with('\r') ? 1 : 0), 80u) << line;
        start = end + 1;
    }
}

// The whole report, so that its layout is checked too: the empty rows of the
// spread folded, one scale for every bar.
TEST_F(bookinfo_run, ShowsCountsSpreadAndLearningValues) {
    std::string before;
    // Ten records. The frequencies take in negatives, zero, the values around 5, 10 and 20, and
    // one far out at 500. Two learning values, 9 and -4, lie outside 0 to 3 and are counted as
    // other.
    const std::int32_t frequencies[] = {-1, 0, 4, 5, 9, 10, 19, 20, 500, 7};
    const std::int32_t values[] = {0, 0, 1, 1, 2, 3, 3, 3, 9, -4};
    for (std::size_t i = 0; i < std::size(frequencies); ++i) {
        before += record_of("abcdefghijkl", frequencies[i], values[i]);
    }
    // Three bytes past the last whole record: 10 × 20 + 3 = 203 bytes, reported as trailing bytes.
    write_file(book, before + "xyz");
    const run_result result = bookinfo({});
    EXPECT_EQ(result.status, 0) << result.errors;
    // The largest row holds 3 of the 10 records and gets 45 marks, so each # is 10% / 15 ≈ 0.67%:
    // 20% draws 30 marks and 10% draws 15.
    const std::string bar_10 = std::string(15, '#');
    const std::string bar_20 = std::string(30, '#');
    const std::string bar_30 = std::string(45, '#');
    // Empty rows next to each other fold into one: 1-3 stands for the rows 1 and 2-3, and 32-255
    // for the rows 32-63, 64-127 and 128-255, ahead of the one record at 500 in 256-511.
    EXPECT_EQ(result.output,
              as_text_output(
                  "book booknewformat358.bin:\n"
                  "  203 bytes, 10 records, 3 trailing bytes after the last record\n"
                  "\n"
                  "frequency  min -1  max 500\n"
                  "percentile  p10 -1  p25 4  p50 7  p75 19  p90 20  p99 500\n"
                  "suggested thresholds 1 6 11\n"
                  "  learning value 0 to 20.0% of the records, 1 to 20.0%, 2 to 30.0%, 3 to 30.0%\n"
                  "\n"
                  "spread of frequencies (each # is 0.67% of the records, + half that, . less)\n"
                  "            <= 0        2   20.0%  " +
                  bar_20 +
                  "\n"
                  "             1-3        0    0.0%\n"
                  "             4-7        3   30.0%  " +
                  bar_30 +
                  "\n"
                  "            8-15        2   20.0%  " +
                  bar_20 +
                  "\n"
                  "           16-31        2   20.0%  " +
                  bar_20 +
                  "\n"
                  "          32-255        0    0.0%\n"
                  "         256-511        1   10.0%  " +
                  bar_10 +
                  "\n"
                  "\n"
                  "now\n"
                  "  learning value  records   share\n"
                  "  0                     2   20.0%  " +
                  bar_20 +
                  "\n"
                  "  1                     2   20.0%  " +
                  bar_20 +
                  "\n"
                  "  2                     1   10.0%  " +
                  bar_10 +
                  "\n"
                  "  3                     3   30.0%  " +
                  bar_30 +
                  "\n"
                  "  other                 2   20.0%  " +
                  bar_20 + "\n"));
    // bookinfo never writes: the file, trailing bytes included, is exactly as before.
    EXPECT_EQ(read_file(book), before + "xyz");

    // An empty file is a book of no records and succeeds, not an error.
    write_file(dir.path / "empty.bin", "");
    const run_result empty = bookinfo({"empty.bin"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.output.find("0 bytes, 0 records"), std::string::npos) << empty.output;
    // One record and one stray byte: the counts must use the singular forms "record" and "byte".
    write_file(dir.path / "one.bin", random_book(std::vector<std::int32_t>{7}, 53) + "x");
    // Thresholds given after the book add the preview of how many records would change.
    const run_result one = bookinfo({"one.bin", "1", "2", "3"});
    EXPECT_EQ(one.status, 0);
    expect_each_in(one.output, {"21 bytes, 1 record, 1 trailing byte after the last record\n",
                                "of 1 record would change\n"});
}

TEST_F(bookinfo_run, MarksWhereEachThresholdCuts) {
    // Nine frequencies. "+5" and "+64" are read as 5 and 64. Both 5 and 6 fall in the 4-7 row, so
    // that row carries two marks, and 64 opens the 64-127 row. Each of these rows holds 2 of the 9
    // records, 22.2%.
    write_file(book, random_book({0, 1, 3, 5, 6, 9, 40, 70, 100}, 47));
    const run_result result = bookinfo({"+5", "6", "+64"});
    ASSERT_EQ(result.status, 0) << result.errors;
    expect_each_in(
        result.output,
        {
            "             4-7        2   22.2%  #######+                             <- T1 T2\n",
            "           16-31        0    0.0%\n",
            "          64-127        2   22.2%  #######+                             <- T3\n",
            "\nwith thresholds 5 6 64\n",
        });
    expect_within_80_columns(result.output);
}

// The same count draws the same bar anywhere in one report, the largest
// fills the width, and a row of one record is marked apart from an empty
// row and from a full one.
TEST_F(bookinfo_run, OneScaleForEveryBarAndAMarkForTheFewest) {
    // 3000 records at 100, one at 1 and 161 at 3, so the rows range from a huge count down to a
    // single record.
    std::vector<std::int32_t> frequencies(3000, 100);
    frequencies.push_back(1);
    frequencies.insert(frequencies.end(), 161, 3);
    write_file(book, random_book(frequencies, 55));
    const run_result result = bookinfo({"2", "4", "50"});
    ASSERT_EQ(result.status, 0) << result.errors;
    std::map<std::string, std::string> bar_of_count;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        // Splits each line into words. The share is the first word ending in '%', the word before
        // it is the count, and the word after it is the bar, unless there is none or it is a
        // threshold arrow.
        std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
        const auto share = std::find_if(word.begin(), word.end(),
                                        [](const std::string& w) { return w.ends_with("%"); });
        // Skipped: lines with no share, lines whose first word is the share, a share in
        // parentheses, and the scale line itself.
        if (share == word.begin() || share == word.end() || share->front() == '(' ||
            line.find("each #") != std::string::npos) {
            continue;
        }
        const std::string bar = share + 1 == word.end() || share[1] == "<-" ? "" : share[1];
        // emplace keeps the first bar seen for a count, and every later row with that count must
        // draw the same bar.
        const auto [at, fresh] = bar_of_count.emplace(share[-1], bar);
        EXPECT_EQ(at->second, bar) << line;
    }
    // The largest count, 3162 records, fills what is left of 80 columns.
    EXPECT_EQ(bar_of_count["3162"], std::string(80 - 45, '#')) << result.output;
    // 3000 / 3162 × 35 ≈ 33.2, drawn as 33 full marks with nothing for the rest.
    EXPECT_EQ(bar_of_count["3000"].size(), 33u) << result.output;
    // 161 / 3162 × 35 ≈ 1.8, drawn as one # and a + for the half.
    EXPECT_EQ(bar_of_count["161"], "#+") << result.output;
    // One record is about 0.01 of a mark, yet it shows as '.', so it cannot be mistaken for an
    // empty row.
    EXPECT_EQ(bar_of_count["1"], ".") << result.output;
    EXPECT_EQ(bar_of_count["0"], "") << result.output;
    // The row for frequency 1 rounds to 0.0% and still carries the dot.
    expect_each_in(result.output, {"               1        1    0.0%  .\n"});
}

// Frequencies at the ends of the range, thresholds at the top of it: the
// percentiles take two lines, the empty orders of magnitude fold into one
// row, and every line stays within 80 columns.
TEST_F(bookinfo_run, FitsEightyColumnsForAnyBook) {
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    const std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
    // Eight records from INT32_MIN to INT32_MAX, followed by 19 trailing bytes, one short of a
    // whole record.
    write_file(book,
               random_book({bottom, bottom + 1, -1000000000, 0, 1, 1 << 30, top - 1, top}, 57) +
                   "abcdefghijklmnopqrs");
    // Three runs: no thresholds, all three thresholds at the very top, and only T3 at the top.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{},
          std::vector<std::string>{"2147483645", "2147483646", "2147483647"},
          std::vector<std::string>{"1", "2", "2147483647"}}) {
        const run_result result = bookinfo(arguments);
        ASSERT_EQ(result.status, 0) << result.errors;
        expect_within_80_columns(result.output);
        // The long numbers push the percentiles onto two lines. Four records are at or below 0
        // (50.0%) and one is at 1. The rows from 2 to 2^30 − 1 are all empty and fold into one.
        // The three records from 2^30 up are 37.5%.
        expect_each_in(result.output,
                       {"percentile  p10 -2147483648  p25 -2147483647  p50 0\n"
                        "            p75 1073741824  p90 2147483647  p99 2147483647\n",
                        "                   <= 0        4   50.0%  ",
                        "                      1        1   12.5%  ",
                        "           2-1073741823        0    0.0%",
                        "  1073741824-2147483647        3   37.5%  "});
    }
    // Two records, both at INT32_MAX: no T3 can be above them, so a line says that every record
    // gets 3.
    write_file(book, random_book(std::vector<std::int32_t>{top, top}, 61));
    const run_result at_top = bookinfo({"2147483645", "2147483646", "2147483647"});
    ASSERT_EQ(at_top.status, 0) << at_top.errors;
    expect_within_80_columns(at_top.output);
    expect_each_in(at_top.output, {"T3 = 2147483647 is not above any frequency (min 2147483647): "
                                   "all get 3\n"});
}

TEST_F(bookinfo_run, SuggestsThresholdsAndSaysWhenRepeatsStandInTheWay) {
    // Writes a book of the given frequencies and returns bookinfo's report on it with no
    // thresholds, expecting success.
    const auto report_of = [&](const std::vector<std::int32_t>& frequencies) {
        write_file(book, random_book(frequencies, 59));
        const run_result result = bookinfo({});
        EXPECT_EQ(result.status, 0) << result.errors;
        return result.output;
    };
    const std::string in_the_way =
        as_text_output("  repeated frequencies allow no near-equal shares; these come closest\n");
    const std::string at_or_below_0 = as_text_output(
        "  frequencies <= 0 (all get 0) allow no near-equal shares; these come closest\n");
    // Six records in ten at 0: the other four split three ways.
    std::vector<std::int32_t> zeros(600, 0);
    for (std::int32_t f = 1; f <= 400; ++f) {
        zeros.push_back(f);
    }
    const std::string mostly_zeros = report_of(zeros);
    // With T1 = 1, the frequencies 1–133 get 1, 134–266 get 2 and 267–400 get 3, which is 133, 133
    // and 134 of 1000 records. The note must name the records at or below 0 as the cause.
    EXPECT_NE(mostly_zeros.find(as_text_output("suggested thresholds 1 134 267\n"
                                               "  learning value 0 to 60.0% of the records, 1 to "
                                               "13.3%, 2 to 13.3%, 3 to 13.4%\n") +
                                at_or_below_0),
              std::string::npos)
        << mostly_zeros;
    // All 1000 records are at 1000, so any thresholds up to 1000 put every record at 3. The lowest
    // ones, 1 2 3, are suggested, followed by the note about repeats.
    const std::string all_alike = report_of(std::vector<std::int32_t>(1000, 1000));
    EXPECT_NE(all_alike.find(as_text_output("suggested thresholds 1 2 3\n"
                                            "  learning value 0 to 0.0% of the records, 1 to "
                                            "0.0%, 2 to 0.0%, 3 to 100.0%\n") +
                             in_the_way),
              std::string::npos)
        << all_alike;
    std::vector<std::int32_t> spread;
    for (std::int32_t f = 1; f <= 1000; ++f) {
        spread.push_back(f);
    }
    const std::string even = report_of(spread);
    // Frequencies 1 to 1000 split into four runs of 250 exactly. No note follows, so a blank line
    // comes straight after the shares.
    EXPECT_NE(even.find(as_text_output("suggested thresholds 251 501 751\n"
                                       "  learning value 0 to 25.0% of the records, 1 to 25.0%, "
                                       "2 to 25.0%, 3 to 25.0%\n\n")),
              std::string::npos)
        << even;
}

TEST_F(bookinfo_run, PreviewIsWhatBooklearnThenWrites) {
    const std::string before = random_book(1000, 41);
    write_file(book, before);
    // The preview comes first; booklearn then runs on the same book with the same thresholds fed
    // on standard input.
    const run_result preview = bookinfo({"6", "12", "25"});
    ASSERT_EQ(preview.status, 0) << preview.errors;
    const auto table_start = preview.output.find(as_text_output("with thresholds 6 12 25\n"));
    ASSERT_NE(table_start, std::string::npos) << preview.output;

    run_options options;
    options.input = "6\n12\n25\n";
    ASSERT_EQ(run_program(dir.path, options).status, 0);
    const std::string after = read_file(book);
    std::size_t changed = 0;
    // Counts the records whose learning value changed in the pass; the preview must have stated
    // that same number.
    for (std::size_t i = 0; i < 1000; ++i) {
        changed += learning_value_at(after, i) != learning_value_at(before, i) ? 1u : 0u;
    }
    EXPECT_NE(preview.output.find(std::to_string(changed) + " of 1000 records would change"),
              std::string::npos)
        << preview.output;

    // What the preview promised for each value is what the book now holds.
    const run_result now = bookinfo({book.string()});
    ASSERT_EQ(now.status, 0);
    // The search for rows starts at the preview's table, so they are matched against what was
    // promised and not against its "now" table.
    const std::string promised = preview.output.substr(table_start);
    // Rows for learning values 0 to 3 in the new report, each found by its indented leading value.
    for (const char* row : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 "}) {
        const auto at = now.output.find(row);
        ASSERT_NE(at, std::string::npos);
        // Up to the share: the bars are drawn to each report's own scale.
        const std::string line = now.output.substr(at, now.output.find('%', at) + 1 - at);
        EXPECT_NE(promised.find(line), std::string::npos) << line << " not in " << promised;
    }
}

TEST_F(bookinfo_run, ErrorsNameTheFileTheArgumentAndTheRule) {
    write_file(dir.path / "short.bin", "abc");
    fs::create_directory(dir.path / "folder.bin");
    // Status 1 when no book can be read; status 2 when the arguments break the usage rules.
    // Thresholds are checked before the file, so x.bin, which does not exist, still gets the
    // threshold error.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{},
         1,
         "bookinfo: no booknewformat358.bin here; name a book, or make one with booksample\n"},
        {{"folder.bin"}, 1, "bookinfo: folder.bin is a directory; name a book\n"},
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
        {{"--version", "x.bin"}, 2, "bookinfo: unknown option --version (see bookinfo --help)\n"},
        // A number where no file is: thresholds may have been meant.
        {{"5"}, 1, "bookinfo: no 5 here (to give thresholds without a book: bookinfo 5 10 20)\n"},
        {{"5", "10", "20", "30"},
         1,
         "bookinfo: no 5 here (to give thresholds without a book: bookinfo 5 10 20)\n"},
        {{"7", "8", "9", "30"},
         1,
         "bookinfo: no 7 here (to give thresholds without a book: bookinfo 7 8 9)\n"},
        {{"x5"}, 1, "bookinfo: no x5 here; name a book, or make one with booksample\n"},
        {{""},
         2,
         "bookinfo: the book's name is empty (\"\"): give one, or none for "
         "booknewformat358.bin\n"},
        {{"", "5", "10", "20"},
         2,
         "bookinfo: the book's name is empty (\"\"): give one, or none for "
         "booknewformat358.bin\n"},
        {{"x.bin", "", "10", "20"}, 2, "bookinfo: T1 is empty (\"\"): not a whole number\n"},
        {{"short.bin", "/?"}, 2, "bookinfo: unknown option /? (see bookinfo --help)\n"},
        {{"-x", "5", "10", "20"}, 2, "bookinfo: unknown option -x (see bookinfo --help)\n"},
    };
    // Each error must be one line no longer than common_line_most, with nothing on standard
    // output.
    for (const auto& c : cases) {
        const run_result result = bookinfo(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.error;
        EXPECT_EQ(result.errors, as_text_output(c.error));
        EXPECT_LE(without_line_end(result.errors).size(), common_line_most) << c.error;
        EXPECT_EQ(result.output, "");
    }
    write_file(book, random_book(3, 49));
    // With the default book present, 2147483647 is accepted as T3: the top of the range is
    // allowed.
    EXPECT_EQ(bookinfo({"5", "10", "2147483647"}).status, 0);
    // Where something is there, what is wrong with it is the whole story.
    write_file(dir.path / "6", random_book(3, 49));
    // A file named 6 is taken as the book, not as a threshold, and the report succeeds.
    EXPECT_EQ(bookinfo({"6"}).status, 0);
    // A directory named 8 gets the directory error only, with no hint about thresholds.
    fs::create_directory(dir.path / "8");
    const run_result folder = bookinfo({"8"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.errors.find("thresholds"), std::string::npos) << folder.errors;
    // --version alone succeeds; followed by another argument, it was an unknown option above.
    const run_result version = bookinfo({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, as_text_output(version_text("bookinfo")));
    // Each of the four spellings of help, given alone, prints the usage first and succeeds; "/?"
    // after a book was an unknown option above.
    for (const char* help : {"--help", "-h", "/?", "-?"}) {
        const run_result shown = bookinfo({help});
        EXPECT_EQ(shown.status, 0) << help;
        EXPECT_EQ(shown.output.rfind("usage: bookinfo [BOOK] [T1 T2 T3]", 0), 0u) << help;
    }
}

// A threshold beyond every frequency has no row of its own in the chart: a
// line says what it does instead.
TEST_F(bookinfo_run, SaysWhatAThresholdBeyondEveryFrequencyDoes) {
    // Four frequencies: T1 = 3 is below the lowest, 5, and T2 and T3 are both above the highest,
    // 998.
    write_file(book, random_book({5, 6, 100, 998}, 87));
    const run_result result = bookinfo({"3", "999", "2000"});
    ASSERT_EQ(result.status, 0) << result.errors;
    expect_each_in(result.output,
                   {
                       "T1 = 3 is not above any frequency (min 5): all get 1 or more\n",
                       "T2 = 999 is above every frequency (max 998): no record gets 2\n",
                       "T3 = 2000 is above every frequency (max 998): no record gets 3\n",
                   });
    // 999 is in the same row as 998: marked there too.
    EXPECT_NE(result.output.find(as_text_output("<- T2\n")), std::string::npos) << result.output;
}

}  // namespace
