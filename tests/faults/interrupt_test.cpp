// Interruptions of a pass, through the real binary. The signal comes from
// inside the run: the fault shim sends it at a chosen call on the book, at a
// random point of the pass, so nothing depends on timing. After each, one
// line says where the pass stopped, the records before that point are
// updated and the rest are as they were, and the process ends by the signal.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "process_posix.h"
#include "shim_support.h"

namespace {

struct ended {
    int wait_status;
    std::string output;
    std::string errors;
};

// booklearn in `dir` through the shim with `settings`; views refused when
// `views` is false, so positioned calls carry the pass.
ended run_through_shim(const fs::path& dir, std::vector<std::string> settings, bool views,
                       run_options options = {}) {
    options.input = thresholds_5_10_20;
    if (!views) {
        settings.push_back("BOOKLEARN_REFUSE_MAPPING=1");
    }
    options.environment = shim_environment(std::move(settings));
    const int status = wait_raw(start_program(dir, options).pid, 120);
    return {status, read_file(dir / ".output"), read_file(dir / ".errors")};
}

// The line for a pass stopped with the records before `at` updated.
std::string interrupted_line(std::size_t at, std::size_t of) {
    if (at == of) {
        return "booklearn: interrupted at the end of the pass; every record is updated\n";
    }
    return "booklearn: interrupted; " + std::to_string(at) + " of " + std::to_string(of) +
           " records updated; run again with the same thresholds\n";
}

bool killed_by(int wait_status, int signal_number) {
    return wait_status != -1 && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number;
}

std::string how_it_ended(int wait_status) {
    if (wait_status == -1) {
        return "ran out of time";
    }
    return WIFSIGNALED(wait_status) ? "signal " + std::to_string(WTERMSIG(wait_status))
                                    : "status " + std::to_string(WEXITSTATUS(wait_status));
}

// The two ways through the book, each with the call that marks its progress:
// a view maps a window at a time, positioned calls read a block at a time.
struct path_through_the_book {
    bool views;
    const char* call;
    std::size_t records;
};
constexpr path_through_the_book paths[] = {{true, "mmap", 450'000}, {false, "pread", 100'000}};

struct interruption_fixture : testing::Test {
    temp_dir dir;
    fs::path book = dir.path / "booknewformat358.bin";

    // The calls of `call` a whole pass over `before` makes on that path; the
    // pass must complete.
    long calls_of_a_whole_pass(const std::string& before, const path_through_the_book& path) {
        write_file(book, before);
        const ended whole = run_through_shim(
            dir.path, {"BOOKLEARN_CALLS=" + (dir.path / "calls").string()}, path.views);
        EXPECT_EQ(whole.wait_status, 0) << how_it_ended(whole.wait_status);
        return calls_made(dir.path / "calls")[path.call];
    }
};

using Interruption = interruption_fixture;

TEST_F(Interruption, EachSignalStopsThePassAtARecordAndSaysWhere) {
    std::mt19937 random = seeded_random("EachSignalStopsThePassAtARecordAndSaysWhere");
    for (const path_through_the_book& path : paths) {
        const std::string before = random_book(path.records, 81) + "tail!";
        const std::string after_pass = updated_book(before, 5, 10, 20);
        const long calls = calls_of_a_whole_pass(before, path);
        ASSERT_GT(calls, 1) << path.call;
        // Each signal at a random call, and SIGINT at the last call too: on
        // the last record, or in the last window.
        const std::pair<int, long> points[] = {
            {SIGINT, std::uniform_int_distribution<long>(1, calls)(random)},
            {SIGTERM, std::uniform_int_distribution<long>(1, calls)(random)},
            {SIGHUP, std::uniform_int_distribution<long>(1, calls)(random)},
            {SIGINT, calls},
        };
        for (const auto& [signal_number, at] : points) {
            const std::string raise = std::string(path.call) + " " + std::to_string(at) + " " +
                                      std::to_string(signal_number);
            SCOPED_TRACE("BOOKLEARN_RAISE=" + raise + " of " + std::to_string(calls));
            write_file(book, before);
            const ended run = run_through_shim(dir.path, {"BOOKLEARN_RAISE=" + raise}, path.views);

            EXPECT_TRUE(killed_by(run.wait_status, signal_number)) << how_it_ended(run.wait_status);
            EXPECT_EQ(run.output, three_prompts);
            const std::string after = read_file(book);
            const std::size_t prefix = updated_prefix(after, after_pass);
            EXPECT_TRUE(after == updated_before(before, after_pass, prefix))
                << "not a prefix: " << prefix << " records updated, then others";
            EXPECT_GE(prefix, 1u);
            // A window is mapped twice, for reading and for storing.
            const long calls_a_run = path.views ? 2 : 1;
            if (at + calls_a_run <= calls) {
                // More runs were to come, so more records: it stopped before them.
                EXPECT_LT(prefix, path.records);
            }
            EXPECT_EQ(run.errors, interrupted_line(prefix, path.records));
            EXPECT_LE(without_line_end(run.errors).size(), common_line_most);
            std::cout << raise << " of " << calls << ": " << run.errors;

            if (signal_number == SIGTERM) {
                // As the line says: the same thresholds again finish the book.
                EXPECT_EQ(run_through_shim(dir.path, {}, path.views).wait_status, 0);
                EXPECT_TRUE(read_file(book) == after_pass);
            }
        }
    }
}

// A read waiting on a slow device when the signal comes goes on once the
// handler has run, instead of failing: the pass still stops between records.
TEST_F(Interruption, AReadWaitingOnASlowDeviceGoesOn) {
    const std::string before = random_book(1000, 93);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    write_file(book, before);
    const ended run = run_through_shim(
        dir.path, {"BOOKLEARN_RAISE=pread 1 " + std::to_string(SIGINT) + " slow"}, false);
    EXPECT_TRUE(killed_by(run.wait_status, SIGINT)) << how_it_ended(run.wait_status);
    const std::string after = read_file(book);
    const std::size_t prefix = updated_prefix(after, after_pass);
    EXPECT_TRUE(after == updated_before(before, after_pass, prefix));
    EXPECT_GE(prefix, 1u);
    EXPECT_EQ(run.errors, interrupted_line(prefix, 1000));
}

// A second signal before the pass has stopped changes nothing: the run
// ends by the first.
TEST_F(Interruption, TheFirstOfTwoSignalsEndsTheRun) {
    write_file(book, random_book(30'000, 97));
    const ended run = run_through_shim(dir.path,
                                       {"BOOKLEARN_RAISE=pread 2 " + std::to_string(SIGTERM) +
                                        ",pread 2 " + std::to_string(SIGHUP)},
                                       false);
    EXPECT_TRUE(killed_by(run.wait_status, SIGTERM)) << how_it_ended(run.wait_status);
    // The block in hand is finished: two of them.
    EXPECT_EQ(run.errors, interrupted_line(2 * block_records, 30'000));
}

// Until the book is open the signals have their default action: the run ends
// at once, nothing said, nothing changed.
TEST_F(Interruption, BeforeTheBookIsOpenedASignalEndsTheRunAtOnce) {
    const std::string before = random_book(1000, 83);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        write_file(book, before);
        const ended run = run_through_shim(
            dir.path, {"BOOKLEARN_RAISE=open 1 " + std::to_string(signal_number)}, true);
        EXPECT_TRUE(killed_by(run.wait_status, signal_number)) << how_it_ended(run.wait_status);
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(read_file(book) == before) << signal_number;
    }
}

// Caught after the last record, while the book is closed: the book is whole,
// the line says so, and the run still ends by the signal.
TEST_F(Interruption, ASignalAfterThePassIsToldToo) {
    const std::string before = random_book(1000, 85);
    for (const bool views : {true, false}) {
        write_file(book, before);
        const ended run = run_through_shim(
            dir.path, {"BOOKLEARN_RAISE=close 1 " + std::to_string(SIGTERM)}, views);
        EXPECT_TRUE(killed_by(run.wait_status, SIGTERM)) << how_it_ended(run.wait_status);
        EXPECT_EQ(run.output, three_prompts);
        EXPECT_EQ(run.errors, "booklearn: interrupted after the pass; every record is updated\n");
        EXPECT_TRUE(read_file(book) == updated_book(before, 5, 10, 20)) << views;
    }
}

// A write that fails on the record in hand when the signal comes: the
// failure's line, not a second one, and still the end by the signal.
TEST_F(Interruption, AFailureAndASignalOnOneRecordGiveTheFailureLine) {
    const std::string before = random_book(30'000, 87);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    write_file(book, before);
    const ended run = run_through_shim(
        dir.path,
        {"BOOKLEARN_FAULT=pwrite 2 error", "BOOKLEARN_RAISE=pwrite 2 " + std::to_string(SIGINT)},
        false);
    EXPECT_TRUE(killed_by(run.wait_status, SIGINT)) << how_it_ended(run.wait_status);
    const std::size_t block = block_records;
    EXPECT_EQ(run.errors, "booklearn: booknewformat358.bin: updated " + std::to_string(block) +
                              " records; write error: Input/output error; run again\n");
    EXPECT_TRUE(read_file(book) == updated_before(before, after_pass, block));
}

// Another program cuts the book short while its last record is in hand, as
// the signal comes: the line says the book was cut, not that every record
// before the end is updated.
TEST_F(Interruption, ACutAndASignalOnTheLastRecordGiveTheCutLine) {
    write_file(book, random_book(1, 95));
    const ended run = run_through_shim(
        dir.path, {"BOOKLEARN_CUT=mmap 1 10", "BOOKLEARN_RAISE=mmap 1 " + std::to_string(SIGTERM)},
        true);
    EXPECT_TRUE(killed_by(run.wait_status, SIGTERM)) << how_it_ended(run.wait_status);
    EXPECT_TRUE(
        run.errors.starts_with("booklearn: booknewformat358.bin: another program cut it "
                               "short during the pass, to 0 records"))
        << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(fs::file_size(book), 10u);
}

// Cut short, but not below the records done, by another program as the
// signal comes: the records from where the pass stopped to the cut were never
// updated, so the line tells the interruption, with its record, of the
// records the book holds now.
TEST_F(Interruption, ACutPastTheRecordsDoneAndASignalGiveTheInterruptedLine) {
    const std::size_t block = block_records;
    const struct {
        path_through_the_book path;
        const char* at;  // the call the cut and the signal come before
        std::size_t left;
    } cases[] = {
        // The second window is mapped, and its records done, before the pass
        // sees the signal; the cut lies past it.
        {paths[0], "mmap 3", 440'000},
        // The second block is read and its records done.
        {{false, "pread", 30'000}, "pread 2", 2 * block + 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const std::string before = random_book(c.path.records, 101) + "tail!";
        const std::string after_pass = updated_book(before, 5, 10, 20);
        write_file(book, before);
        const ended run = run_through_shim(
            dir.path,
            {"BOOKLEARN_CUT=" + std::string(c.at) + " " + std::to_string(c.left * 20),
             "BOOKLEARN_RAISE=" + std::string(c.at) + " " + std::to_string(SIGTERM)},
            c.path.views);
        EXPECT_TRUE(killed_by(run.wait_status, SIGTERM)) << how_it_ended(run.wait_status);
        const std::string after = read_file(book);
        ASSERT_EQ(after.size(), c.left * 20);
        const std::size_t prefix = updated_prefix(after, after_pass);
        EXPECT_GE(prefix, 1u);
        EXPECT_LT(prefix, c.left);
        EXPECT_TRUE(after == updated_before(before, after_pass, prefix).substr(0, after.size()))
            << "not a prefix: " << prefix << " records updated, then others";
        EXPECT_EQ(run.errors, interrupted_line(prefix, c.left));
    }
}

// A signal, then the size after the pass or the close fails: the line still
// tells the interruption and where it stopped, and the run ends by the signal.
TEST_F(Interruption, AFailedSizeOrCloseAfterASignalStillTellsIt) {
    const std::string before = random_book(30'000, 103);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    const std::size_t stopped_at = 2 * block_records;  // after the second block
    const std::string named = "booklearn: booknewformat358.bin: ";
    const std::pair<std::string, std::string> cases[] = {
        {"fstat 3 error", named + "updated " + std::to_string(stopped_at) +
                              " records; interrupted, then cannot get its size: Input/output "
                              "error; run again\n"},
        {"close 1 error", named + "interrupted at record " + std::to_string(stopped_at) +
                              ", then closing failed (Input/output error): some records may not "
                              "have reached it; run again\n"},
    };
    for (const auto& [fault, line] : cases) {
        write_file(book, before);
        const ended run = run_through_shim(
            dir.path,
            {"BOOKLEARN_FAULT=" + fault, "BOOKLEARN_RAISE=pread 2 " + std::to_string(SIGTERM)},
            false);
        EXPECT_TRUE(killed_by(run.wait_status, SIGTERM))
            << fault << ": " << how_it_ended(run.wait_status);
        EXPECT_EQ(run.errors, line) << fault;
        EXPECT_TRUE(read_file(book) == updated_before(before, after_pass, stopped_at)) << fault;
    }
}

// A signal as the book's size is taken, before the first record: no record
// is updated, and the line says so, with a close that fails too.
TEST_F(Interruption, ASignalBeforeTheFirstRecordStopsAtRecordZero) {
    const std::string before = random_book(1000, 105);
    const std::pair<std::string, std::string> cases[] = {
        {"", interrupted_line(0, 1000)},
        {"BOOKLEARN_FAULT=close 1 error",
         "booklearn: booknewformat358.bin: interrupted at record 0, then closing "
         "failed "
         "(Input/output error): some records may not have reached it; run "
         "again\n"},
    };
    for (const bool views : {true, false}) {
        for (const auto& [fault, line] : cases) {
            write_file(book, before);
            std::vector<std::string> settings = {"BOOKLEARN_RAISE=fstat 2 " +
                                                 std::to_string(SIGTERM)};
            if (!fault.empty()) {
                settings.push_back(fault);
            }
            const ended run = run_through_shim(dir.path, settings, views);
            EXPECT_TRUE(killed_by(run.wait_status, SIGTERM)) << how_it_ended(run.wait_status);
            EXPECT_EQ(run.errors, line) << fault << " views " << views;
            EXPECT_TRUE(read_file(book) == before) << fault << " views " << views;
        }
    }
}

// Standard output a full pipe that no one reads, holding the prompts back:
// the interrupted pass still says so and ends by the signal at once.
TEST_F(Interruption, AFullOutputPipeDoesNotHoldTheEnd) {
    write_file(book, random_book(30'000, 99));
    for (const bool views : {true, false}) {
        run_options options;
        options.output_pipe_full = true;
        const ended run =
            run_through_shim(dir.path,
                             {"BOOKLEARN_RAISE=" + std::string(views ? "mmap" : "pread") + " 1 " +
                              std::to_string(SIGTERM)},
                             views, options);
        EXPECT_TRUE(killed_by(run.wait_status, SIGTERM)) << how_it_ended(run.wait_status);
        EXPECT_TRUE(run.errors.starts_with("booklearn: interrupted")) << run.errors;
    }
}

// A signal ignored by whoever started booklearn (nohup, a background job)
// stays ignored: the pass goes on to the end.
TEST_F(Interruption, ASignalIgnoredAtTheStartStaysIgnored) {
    const std::string before = random_book(1000, 89);
    write_file(book, before);
    run_options options;
    options.ignored_signals = {SIGHUP, SIGINT};
    for (const int signal_number : {SIGHUP, SIGINT}) {
        write_file(book, before);
        const ended run = run_through_shim(
            dir.path, {"BOOKLEARN_RAISE=pread 1 " + std::to_string(signal_number)}, false, options);
        EXPECT_EQ(run.wait_status, 0) << how_it_ended(run.wait_status);
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(read_file(book) == updated_book(before, 5, 10, 20)) << signal_number;
    }
}

}  // namespace
