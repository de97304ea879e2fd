// Faults on the book, through the real binary: every system call on it made
// to fail in turn, a file-size limit, and a kill during the pass. After each
// the book must be updated up to some record and untouched from there on.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "book/book_file.h"
#include "process_posix.h"
#include "shim_support.h"

namespace {

constexpr std::size_t records = 6;

// Every byte of every logged write must be the byte as read or the byte as
// updated at that offset, and none past the whole records.
void expect_writes_from_their_own_record(const fs::path& log, const std::string& before,
                                         const std::string& after_pass) {
    for (const std::string& line : logged_writes(log)) {
        std::istringstream fields(line);
        long long offset = 0;
        std::string hex;
        fields >> offset >> hex;
        const std::size_t first = static_cast<std::size_t>(offset);
        const std::size_t size = hex.size() / 2;
        ASSERT_LE(first + size, before.size() / 20 * 20) << "write past the records: " << offset;
        for (std::size_t i = 0; i < size; ++i) {
            const char byte = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
            ASSERT_TRUE(byte == before[first + i] || byte == after_pass[first + i])
                << "byte at " << first + i << " came from nowhere: " << offset;
        }
    }
}

struct fault {
    std::string op;
    long at;
    std::string kind;
    bool views;  // false: every mapping refused, so positioned calls carry the pass
    int status;
    std::size_t records_updated;
    std::string line;  // the whole failure line
};

const std::string named = "booklearn: booknewformat358.bin: ";

// The book of the table: three blocks of positioned calls (12,902, 12,902
// and 4,196 records); the first 10 records of the first two already hold
// their values, so each block's write begins at its record 10.
constexpr std::size_t block = block_records;
constexpr std::size_t table_records = 30'000;
constexpr std::size_t holding = 10;

// Opening checks the file it opened (fstat, then two fcntl calls to clear the
// non-blocking flag); sizing it is the second fstat, and the size after the
// pass the third; then per block, without a view, one pread and, where
// values change, one pwrite from the first changed value to the last.
std::vector<fault> every_fault() {
    std::vector<fault> faults;
    const auto updated = [](std::size_t count, const std::string& what) {
        return named + "updated " + std::to_string(count) + " records; " + what + "\n";
    };
    for (long k = 1; k <= 2; ++k) {
        const auto first = static_cast<std::size_t>(k - 1) * block;
        const std::size_t changed = first + holding;  // the first changed record
        faults.push_back({"pread", k, "broken", false, 3, first,
                          updated(first, "read error: Input/output error; run again")});
        // A read that stops short is followed by one for the rest: only one
        // that fails tells, with the system's reason.
        faults.push_back({"pread", k, "short", false, 0, table_records, ""});
        faults.push_back({"pread", k, "dead", false, 3, first,
                          updated(first, "read error: Input/output error; run again")});
        // Reads that move nothing inside the book, as a file system may
        // answer: a short read, named so.
        faults.push_back({"pread", k, "stuck", false, 3, first,
                          updated(first, "short read (2 of its 20 bytes); run again")});
        // A read that fails once is made again, for fewer records.
        faults.push_back({"pread", k, "error", false, 0, table_records, ""});
        faults.push_back({"pwrite", k, "error", false, 3, changed,
                          updated(changed, "write error: Input/output error; run again")});
        faults.push_back({"pwrite", k, "full", false, 3, changed,
                          updated(changed, "no space left: free some, then run again")});
        // Over a user's quota: no space for that user.
        faults.push_back({"pwrite", k, "quota", false, 3, changed,
                          updated(changed, "no space left: free some, then run again")});
        // Stopped inside a learning value: put back; inside the leading
        // bytes of a record or at its value: nothing of it was changed.
        faults.push_back({"pwrite", k, "short", false, 3, changed,
                          updated(changed, "short write, undone; run again")});
        faults.push_back({"pwrite", k, "short:62", false, 3, changed + 3,
                          updated(changed + 3, "short write, undone; run again")});
        faults.push_back({"pwrite", k, "short:60", false, 3, changed + 3,
                          updated(changed + 3, "short write, undone; run again")});
        faults.push_back({"pwrite", k, "short:54", false, 3, changed + 3,
                          updated(changed + 3, "short write, undone; run again")});
    }
    const std::string not_opened =
        named + "Input/output error; nothing was changed; fix that and run again\n";
    for (const bool views : {false, true}) {
        faults.push_back({"fstat", 1, "error", views, 3, 0, not_opened});
        faults.push_back({"fstat", 2, "error", views, 3, 0,
                          named +
                              "cannot get its size: Input/output error; nothing was changed; fix "
                              "that and run again\n"});
        faults.push_back({"fstat", 3, "error", views, 3, table_records,
                          named + "cannot get its size after the pass: Input/output error; run "
                                  "again to be sure\n"});
        faults.push_back({"fcntl", 1, "error", views, 3, 0, not_opened});
        faults.push_back({"fcntl", 2, "error", views, 3, 0, not_opened});
        faults.push_back({"close", 1, "error", views, 3, table_records,
                          named + "closing failed (Input/output error): some records may not have "
                                  "reached it; run again\n"});
    }
    // No view to be had: the pass goes on through positioned calls.
    faults.push_back({"mmap", 1, "error", true, 0, table_records, ""});
    return faults;
}

TEST(Faults, EveryFailedCallStopsThePassCleanly) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    std::string before = random_book(table_records, 21) + "tail!";
    const std::string after_pass = updated_book(before, 5, 10, 20);
    for (const std::size_t first : {std::size_t{0}, block}) {
        before.replace(first * 20, holding * 20, after_pass, first * 20, holding * 20);
    }
    for (std::size_t i = 0; i < table_records; ++i) {
        const bool holds = i % block < holding && i < 2 * block;
        ASSERT_EQ(before.substr(i * 20, 20) == after_pass.substr(i * 20, 20), holds) << i;
    }

    for (const fault& f : every_fault()) {
        const std::string plan = f.op + " " + std::to_string(f.at) + " " + f.kind;
        const std::string name = plan + (f.views ? " (views)" : " (positioned)");
        write_file(book, before);
        fs::remove(dir.path / "writes");
        run_options options;
        options.input = thresholds_5_10_20;
        options.environment = shim_environment(
            {"BOOKLEARN_FAULT=" + plan, "BOOKLEARN_WRITE_LOG=" + (dir.path / "writes").string()});
        if (!f.views) {
            options.environment.push_back("BOOKLEARN_REFUSE_MAPPING=1");
        }
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, f.status) << name;
        EXPECT_EQ(result.output, three_prompts) << name;
        const std::string after = read_file(book);
        EXPECT_TRUE(after == updated_before(before, after_pass, f.records_updated))
            << name << ": updated " << updated_prefix(after, after_pass);
        expect_writes_from_their_own_record(dir.path / "writes", before, after_pass);
        EXPECT_EQ(result.errors, f.line) << name;
    }
}

// A failure in the pass, and then the size after it or the close fails too:
// the line keeps the record the pass stopped at, even the first.
TEST(Faults, ASecondFailureKeepsTheRecordInTheLine) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(30'000, 27);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    const std::size_t second_block = block_records;
    const struct {
        std::string faults;
        std::size_t updated;
        std::string line;
    } cases[] = {
        {"pwrite 2 error,fstat 3 error", second_block,
         named + "updated " + std::to_string(second_block) +
             " records; write error: Input/output error; run again\n"},
        {"pread 1 broken,close 1 error", 0,
         named + "read error: Input/output error at record 0, then closing failed "
                 "(Input/output error): some records may not have reached it; run again\n"},
    };
    for (const auto& c : cases) {
        write_file(book, before);
        run_options options;
        options.input = thresholds_5_10_20;
        options.environment =
            shim_environment({"BOOKLEARN_FAULT=" + c.faults, "BOOKLEARN_REFUSE_MAPPING=1"});
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, 3) << c.faults;
        EXPECT_EQ(result.errors, c.line) << c.faults;
        EXPECT_TRUE(read_file(book) == updated_before(before, after_pass, c.updated)) << c.faults;
    }
}

// A device whose reads fail wherever they cover a bad byte, uncached: each
// read that fails is made again for half as many records, down to the one
// the byte is in, and every record before it is updated.
TEST(Faults, AReadFailingAtOneByteStopsThePassAtItsRecord) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const struct {
        std::size_t records;
        std::size_t failing;  // the record the bad byte is in
    } cases[] = {
        // Halving 4 to 2: two records read, then two that fail, then the
        // first of them alone.
        {4, 3},
        {4, 0},
        {30'000, 20'000},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.failing) + " of " + std::to_string(c.records);
        const std::string before = random_book(c.records, 31);
        const std::string after_pass = updated_book(before, 5, 10, 20);
        write_file(book, before);
        run_options options;
        options.input = thresholds_5_10_20;
        options.environment =
            shim_environment({"BOOKLEARN_BAD_READ=" + std::to_string(c.failing * 20 + 13),
                              "BOOKLEARN_REFUSE_MAPPING=1"});
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, 3) << name;
        EXPECT_EQ(result.errors, named + "updated " + std::to_string(c.failing) +
                                     " records; read error: Input/output error; run again\n")
            << name;
        EXPECT_TRUE(read_file(book) == updated_before(before, after_pass, c.failing)) << name;
    }
}

// Out of memory in the pass, with standard output and error one file (as
// with 2>&1): the prompts, held in standard output's buffer, come before the
// line.
TEST(Faults, OutOfMemoryInThePassWritesThePromptsFirst) {
    if (const char* blocker = no_memory_blocker()) {
        GTEST_SKIP() << blocker;
    }
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    write_file(book, random_book(30'000, 33));
    run_options options;
    options.input = thresholds_5_10_20;
    options.program = "/bin/sh";
    options.arguments = {"-c", "exec \"$0\" 2>&1", BOOKLEARN_BINARY};
    // Memory gone after the first read, and a failure whose line needs some.
    options.environment =
        shim_environment({"BOOKLEARN_NO_MEMORY_AFTER=1", "BOOKLEARN_FAULT=pread 2 broken",
                          "BOOKLEARN_REFUSE_MAPPING=1"});
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, three_prompts +
                                 "booklearn: out of memory in the pass; records before the one in "
                                 "hand are updated; free memory, then run again with the same "
                                 "thresholds\n");
    EXPECT_EQ(result.errors, "");
}

// Cut short to where the first write is to start, and that write moves
// nothing: the book did not grow back, so the line says it was cut.
TEST(Faults, AWriteThatMovesNothingRegrowsNothing) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(records, 35);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    std::size_t first = 0;
    while (learning_value_at(before, first) == learning_value_at(after_pass, first)) {
        ++first;
    }
    const std::size_t offset = first * 20 + 16;
    write_file(book, before);
    run_options options;
    options.input = thresholds_5_10_20;
    options.environment =
        shim_environment({"BOOKLEARN_CUT=pwrite 1 " + std::to_string(offset),
                          "BOOKLEARN_FAULT=pwrite 1 short:0", "BOOKLEARN_REFUSE_MAPPING=1"});
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read_file(book), before.substr(0, offset));
    EXPECT_EQ(result.errors, named + "another program cut it short during the pass, to " +
                                 std::to_string(first) + " records; all are updated\n");
}

// A write that stops part way into a learning value, after which the device
// takes nothing more: the put-back fails too, and the line says so. A
// device that fails from then on, and one whose writes move nothing from
// then on: the put-back must end all the same.
TEST(Faults, AHalfWrittenRecordIsReported) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(records, 21);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    for (const char* device : {"dead", "stuck"}) {
        write_file(book, before);
        run_options options;
        options.input = thresholds_5_10_20;
        options.environment = shim_environment(
            {std::string("BOOKLEARN_FAULT=pwrite 1 ") + device, "BOOKLEARN_REFUSE_MAPPING=1"});
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, 3) << device;
        std::string half = before;
        half.replace(16, 2, after_pass.substr(16, 2));
        EXPECT_EQ(read_file(book), half) << device;
        EXPECT_EQ(result.errors, named +
                                     "updated 0 records; short write: record 0 may be half "
                                     "written; run again\n")
            << device;
    }
}

// bookinfo reads a book of two blocks twice; a failure anywhere gives one
// line naming the book and the reason, and no report. A book cut short
// under the first read, before its second block: that read finds the end.
TEST(Faults, BookinfoReportsAFailedSizeOrReadAndStops) {
    temp_dir dir;
    write_file(dir.path / "booknewformat358.bin", random_book(70'000, 29));
    const std::pair<std::string, std::string> faults[] = {
        {"BOOKLEARN_FAULT=fstat 2 error", "cannot get its size: Input/output error"},
        {"BOOKLEARN_FAULT=pread 1 error", "read error: Input/output error"},
        {"BOOKLEARN_FAULT=pread 2 error", "read error: Input/output error"},
        {"BOOKLEARN_FAULT=pread 3 error", "read error: Input/output error"},
        {"BOOKLEARN_FAULT=pread 4 dead", "read error: Input/output error"},
        {"BOOKLEARN_CUT=pread 2 1000000", "the book grew shorter while it was read"},
    };
    for (const auto& [fault, reason] : faults) {
        run_options options;
        options.program = BOOKINFO_BINARY;
        options.environment = shim_environment({fault});
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, 1) << fault;
        EXPECT_EQ(result.errors, "bookinfo: booknewformat358.bin: " + reason + "\n") << fault;
        EXPECT_EQ(result.output, "") << fault;
    }
}

// A file-size limit: with a view nothing grows the file, so the pass ends
// as usual; through positioned calls the kernel refuses a write part way
// into record 2 (before, at and inside its learning value).
TEST(Faults, FileSizeLimitInsideARecord) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(records, 23) + "tail!";
    const std::string after_pass = updated_book(before, 5, 10, 20);
    for (const bool views : {true, false}) {
        for (const std::uint64_t within : {0u, 7u, 16u, 18u}) {
            write_file(book, before);
            run_options options;
            options.input = thresholds_5_10_20;
            options.file_size_limit = 2 * 20 + within;
            if (!views) {
                options.environment = shim_environment({"BOOKLEARN_REFUSE_MAPPING=1"});
            }
            const run_result result = run_program(dir.path, options);
            const std::string name = std::to_string(within) + (views ? " views" : " positioned");
            EXPECT_EQ(result.status, views ? 0 : 3) << name;
            EXPECT_EQ(read_file(book), views ? after_pass : updated_before(before, after_pass, 2))
                << name;
        }
    }
}

// Killed at a random point of a pass, on either path through the book: a
// prefix of records is updated and the rest is as it was, and running again
// finishes the job. The kill comes from inside the run, at a call on the book
// drawn from those a whole pass makes, so it always lands inside the pass.
TEST(Faults, KillDuringThePassLeavesAPrefixUpdated) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    std::mt19937 random = seeded_random("KillDuringThePassLeavesAPrefixUpdated");
    const struct {
        bool views;
        const char* call;  // made as the pass goes on: a window mapped, a record read
        std::size_t records;
    } paths[] = {{true, "mmap", 450'000}, {false, "pread", 20'000}};
    for (const auto& path : paths) {
        const std::string before = random_book(path.records, 25) + "tail!";
        const std::string after_pass = updated_book(before, 5, 10, 20);
        run_options options;
        options.input = thresholds_5_10_20;
        // Views refused: positioned calls carry the pass.
        const auto with = [&path](std::vector<std::string> settings) {
            if (!path.views) {
                settings.push_back("BOOKLEARN_REFUSE_MAPPING=1");
            }
            return shim_environment(std::move(settings));
        };

        write_file(book, before);
        options.environment = with({"BOOKLEARN_CALLS=" + (dir.path / "calls").string()});
        ASSERT_EQ(run_program(dir.path, options).status, 0);
        const long calls = calls_made(dir.path / "calls")[path.call];
        ASSERT_GT(calls, 1) << path.call;

        for (int attempt = 0; attempt < 3; ++attempt) {
            const long at = std::uniform_int_distribution<long>(1, calls)(random);
            const std::string raise =
                std::string(path.call) + " " + std::to_string(at) + " " + std::to_string(SIGKILL);
            SCOPED_TRACE("BOOKLEARN_RAISE=" + raise + " of " + std::to_string(calls));
            write_file(book, before);
            options.environment = with({"BOOKLEARN_RAISE=" + raise});
            EXPECT_EQ(run_program(dir.path, options).status, 128 + SIGKILL);

            const std::string after_kill = read_file(book);
            const std::size_t prefix = updated_prefix(after_kill, after_pass);
            EXPECT_TRUE(after_kill == updated_before(before, after_pass, prefix))
                << prefix << " records updated, then others";
            EXPECT_LT(prefix, path.records) << "the kill came after the pass";
            std::cout << raise << " of " << calls << ": " << prefix << " of " << path.records
                      << " records updated\n";

            options.environment = with({});
            EXPECT_EQ(run_program(dir.path, options).status, 0);
            EXPECT_TRUE(read_file(book) == after_pass);
        }
    }
}

}  // namespace
