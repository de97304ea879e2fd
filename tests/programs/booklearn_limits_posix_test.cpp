// booklearn at the edges of what it is given: an endless input of NUL bytes,
// and no memory left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <sstream>

#include "book_dir_fixture.h"
#include "booklearn/run.h"
#include "process_posix.h"

namespace {

const std::string before_the_pass =
    "booklearn: out of memory; nothing was changed; free some memory, then run again\n";
const std::string in_the_pass =
    "booklearn: out of memory in the pass; records before the one in hand are updated; free "
    "memory, then run again with the same thresholds\n";

using booklearn_limits = book_dir_fixture;

TEST_F(booklearn_limits, EndlessNulInputEnds) {
    const std::string before = random_book(10, 31);
    write_file(book, before);
    run_options options;
    options.input_path = "/dev/zero";
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors,
              "booklearn: the input is not text (a NUL byte); give the answers as text; nothing "
              "was changed\n");
    EXPECT_EQ(read_file(book), before);
}

// booklearn under an address-space limit, set by the shell it is started from.
run_result run_limited(const fs::path& dir, std::uint64_t kib) {
    run_options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "ulimit -v \"$1\" && exec \"$2\"", "sh", std::to_string(kib),
                         BOOKLEARN_BINARY};
    options.input = thresholds_5_10_20;
    return run_program(dir, options);
}

// Under a limit too low to load the program, the loader or the shell says so
// and booklearn never runs.
bool never_ran(const run_result& result) {
    return result.output.empty() && (result.status == 126 || result.status == 127);
}

// Under every address-space limit from the lowest one that lets the program
// start to one that lets it finish, it either runs its pass or gives the one
// line, never an abort: even where the program starts with too little memory
// left to throw an exception. The lowest limit is found by bisection.
TEST_F(booklearn_limits, OutOfMemoryGivesOneLine) {
    if (const auto blocker = address_space_limit_blocker()) {
        GTEST_SKIP() << *blocker;
    }
    const std::string before = random_book(1000, 37);
    write_file(book, before);
    std::uint64_t low = 512;          // KiB: too little to load anything
    std::uint64_t high = 256 * 1024;  // enough for the whole run
    ASSERT_TRUE(never_ran(run_limited(dir.path, low)));
    const run_result roomy = run_limited(dir.path, high);
    ASSERT_EQ(roomy.status, 0) << roomy.errors;
    while (high - low > 4) {
        const std::uint64_t middle = low + (high - low) / 2;
        (never_ran(run_limited(dir.path, middle)) ? low : high) = middle;
        write_file(book, before);
    }
    int lines = 0;
    for (std::uint64_t kib = high;; kib += 16) {
        write_file(book, before);
        const run_result result = run_limited(dir.path, kib);
        ASSERT_FALSE(never_ran(result)) << kib << " KiB: " << result.errors;
        if (result.status == 0) {
            EXPECT_EQ(result.errors, "");
            EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
            break;
        }
        ++lines;
        EXPECT_EQ(result.status, 3) << kib << " KiB";
        EXPECT_EQ(result.errors, before_the_pass) << kib << " KiB";
        EXPECT_EQ(result.output, three_prompts) << kib << " KiB";
        EXPECT_EQ(read_file(book), before) << kib << " KiB";
        ASSERT_LT(kib, high + 64 * 1024) << "no limit let the run finish";
    }
    EXPECT_GT(lines, 0) << "no limit from " << high << " KiB up left the program short of memory";
}

// An allocation that can never be met ends the process with the line for the
// stage it is in: before the book is opened, nothing was changed; once it is
// open, the pass may be part way.
using booklearn_limits_death_test = book_dir_fixture;

TEST_F(booklearn_limits_death_test, OutOfMemoryLineFitsTheStage) {
    if (built_with_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer ends a failed allocation itself";
    }
    const auto run_then_allocate = [this](bool book_exists) {
        if (book_exists) {
            write_file(book, random_book(10, 41));
        }
        if (chdir(dir.path.c_str()) != 0) {
            std::abort();
        }
        end_runs_out_of_memory_with_a_line();
        std::istringstream in(thresholds_5_10_20);
        std::ostringstream out;
        (void)run_booklearn(in, out);
        void* volatile never = ::operator new (std::size_t{1} << 62);
        (void)never;
    };
    EXPECT_EXIT(run_then_allocate(false), testing::ExitedWithCode(3), "^" + before_the_pass + "$");
    EXPECT_EXIT(run_then_allocate(true), testing::ExitedWithCode(3), "^" + in_the_pass + "$");
}

}  // namespace
