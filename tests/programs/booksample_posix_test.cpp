// booksample on POSIX: a dangling link is never followed; a book that fails
// part way, or is stopped by a signal at any point, leaves nothing at its
// name; only a leftover of its own kind is ever removed. Each runs where
// the file system makes files with no name, and where it does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "booksample/new_book.h"
#include "process_posix.h"

namespace {

// What the program said, without the lines of a sanitizer's runtime: killed
// while the leak check at its exit has stopped its threads, that runtime
// says so itself ("==PID==Unable to get registers from thread ...").
std::string program_lines(const std::string& said) {
    if (!built_with_address_sanitizer) {
        return said;
    }
    std::istringstream lines(said);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("==")) {
            kept += line + "\n";
        }
    }
    return kept;
}

// Where the book is made: with no name (O_TMPFILE), or, on a file system
// without that, under a temporary name, then renamed without replacing or,
// where the file system cannot, linked.
enum class made { under_no_name, renamed, linked };

run_options booksample(std::vector<std::string> arguments, made way) {
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = std::move(arguments);
    if (way != made::under_no_name) {
        options.environment = {"LD_PRELOAD=" NO_TMPFILE_SHIM,
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
    }
    if (way == made::linked) {
        options.environment.push_back("NO_TMPFILE_SHIM_RENAME=replacing");
    }
    return options;
}

bool is_leftover_name(const std::string& name, const std::string& book) {
    return name.starts_with(book + unfinished_tag) &&
           name.size() == book.size() + std::string(unfinished_tag).size() + 6;
}

// Starts booksample so that it stops itself where the shim's `stop` setting
// says. -1 when it ended without stopping.
pid_t start_stopped_at(const fs::path& dir, run_options options, const std::string& stop) {
    if (options.environment.empty()) {
        options.environment = {"LD_PRELOAD=" NO_TMPFILE_SHIM,
                               "ASAN_OPTIONS=verify_asan_link_order=0",
                               "NO_TMPFILE_SHIM_TMPFILE=allowed"};
    }
    options.environment.push_back(stop);
    const pid_t pid = start_program(dir, options).pid;
    siginfo_t stopped{};
    if (waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
        stopped.si_code == CLD_STOPPED) {
        return pid;
    }
    wait_program(pid, 60);
    return -1;
}

// Stopped just before its `write`-th write to its book, part way through it.
pid_t start_stopped(const fs::path& dir, run_options options, long write = 2) {
    return start_stopped_at(dir, std::move(options),
                            "NO_TMPFILE_SHIM_STOP_AT_WRITE=" + std::to_string(write));
}

class BooksampleEachWay : public testing::TestWithParam<made> {
  protected:
    made way = GetParam();
};

std::string name_of(const testing::TestParamInfo<made>& info) {
    const char* const names[] = {"UnderNoName", "Renamed", "Linked"};
    return names[static_cast<int>(info.param)];
}

void PrintTo(made way, std::ostream* out) {
    *out << name_of(testing::TestParamInfo<made>(way, 0));
}

INSTANTIATE_TEST_SUITE_P(, BooksampleEachWay,
                         testing::Values(made::under_no_name, made::renamed, made::linked),
                         name_of);

TEST_P(BooksampleEachWay, NeverCreatesThroughADanglingLink) {
    temp_dir dir;
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.bin");
    const run_result result = run_program(dir.path, booksample({"3", "dangling.bin"}, way));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "booksample: dangling.bin: is a dangling symbolic link (a link to nothing); "
              "nothing written; remove it, or name another FILE\n");
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST_P(BooksampleEachWay, FileSizeLimitPartWay) {
    temp_dir dir;
    fs::create_directory(dir.path / "books");
    run_options limited = booksample({"100000", "books/limited.bin"}, way);
    limited.file_size_limit = 100'000;
    const run_result result = run_program(dir.path, limited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "booksample: books/limited.bin: cannot write it: File too large; nothing is left "
              "of it\n");
    EXPECT_TRUE(names_in(dir.path / "books").empty());
}

// The file system fills up while the book is written (another program takes
// the space after booksample looked): no part of the book is left.
TEST_P(BooksampleEachWay, FullFileSystemPartWay) {
    temp_dir dir;
    mounted_tmpfs tmpfs(dir.path / "small", "size=64m");
    if (!tmpfs.mounted) {
        GTEST_SKIP() << tmpfs.trouble;
    }
    const pid_t pid =
        start_stopped(dir.path, booksample({"3000000", (tmpfs.at / "book.bin").string()}, way));
    ASSERT_NE(pid, -1) << "every run ended before the disk was filled";
    ASSERT_TRUE(tmpfs.fill_up());
    kill(pid, SIGCONT);
    EXPECT_EQ(wait_program(pid, 60), 1);
    const std::string errors = read_file(dir.path / ".errors");
    EXPECT_EQ(errors.find("booksample: " + (tmpfs.at / "book.bin").string() +
                          ": cannot write it: "
                          "No space left on device; nothing is left of it\n"),
              0u)
        << errors;
    EXPECT_EQ(names_in(tmpfs.at), std::vector<std::string>{"filler"});
}

// Another program makes a file at the name while the book is written: it
// stays as it is, and the book goes.
TEST_P(BooksampleEachWay, NameTakenWhileWriting) {
    temp_dir dir;
    fs::create_directory(dir.path / "books");
    const pid_t pid = start_stopped(dir.path, booksample({"1000000", "books/b.bin"}, way));
    ASSERT_NE(pid, -1) << "every run ended before it was stopped";
    write_file(dir.path / "books/b.bin", "another program's");
    kill(pid, SIGCONT);
    EXPECT_EQ(wait_program(pid, 60), 1);
    EXPECT_EQ(read_file(dir.path / ".errors"),
              "booksample: books/b.bin: exists already; nothing written; remove it, or name "
              "another FILE\n");
    EXPECT_EQ(names_in(dir.path / "books"), std::vector<std::string>{"b.bin"});
    EXPECT_EQ(read_file(dir.path / "books/b.bin"), "another program's");
}

// A signal its caller ignored (nohup) stays ignored.
// Short of memory at any point, from the start of the program to the book
// named: one line and status 1, never an abort, and nothing left, not even
// a file under a temporary name where the file system makes none without
// one. The limits go down from where it has enough until the loader itself
// cannot start it.
TEST_P(BooksampleEachWay, OutOfMemoryIsOneLineAndLeavesNothing) {
    if (const auto blocker = address_space_limit_blocker()) {
        GTEST_SKIP() << *blocker;
    }
    temp_dir dir;
    int made_it = 0;
    int refused = 0;
    run_under_falling_limits(
        dir.path, booksample({"100000", "made.bin"}, way),
        [&](const run_result& result, const std::string& at) {
            if (result.status == 0) {
                ++made_it;
                EXPECT_EQ(result.errors, "") << at;
                EXPECT_EQ(fs::file_size(dir.path / "made.bin"), 2'000'000u) << at;
                fs::remove(dir.path / "made.bin");
                return;
            }
            ++refused;
            EXPECT_EQ(result.status, 1) << at << ": " << result.errors;
            EXPECT_EQ(result.errors,
                      "booksample: out of memory; nothing was made; close other programs or allow "
                      "it more\n")
                << at;
            EXPECT_EQ(names_in(dir.path), std::vector<std::string>{}) << at;
        });
    EXPECT_GT(made_it, 0);
    EXPECT_GT(refused, 0) << "no limit let the program start but not finish";
}

TEST_P(BooksampleEachWay, AnIgnoredHangUpStaysIgnored) {
    temp_dir dir;
    fs::create_directory(dir.path / "books");
    ::signal(SIGHUP, SIG_IGN);
    const pid_t pid = start_stopped(dir.path, booksample({"1000000", "books/b.bin"}, way));
    ::signal(SIGHUP, SIG_DFL);
    ASSERT_NE(pid, -1) << "every run ended before it was stopped";
    kill(pid, SIGHUP);
    kill(pid, SIGCONT);
    EXPECT_EQ(wait_program(pid, 60), 0);
    EXPECT_EQ(names_in(dir.path / "books"), std::vector<std::string>{"b.bin"});
    EXPECT_EQ(read_file(dir.path / "books/b.bin").size(), 1000000u * 20);
}

const std::string interrupted_before_made = "booksample: interrupted; nothing was made\n";
const std::string interrupted_once_made =
    "booksample: interrupted after the book was made; it is whole\n";

// Interrupt, terminate, hang-up and kill, at random points and at one point
// surely before the book is whole: the book's name then holds nothing or
// the whole book, and nothing else is left but what a kill must leave,
// which the next run removes.
TEST_P(BooksampleEachWay, StoppedBySignalsAtAnyPoint) {
    // A run started from a shell in the background may inherit these ignored.
    for (const int stopping : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(stopping, SIG_DFL);
    }
    temp_dir dir;
    const std::vector<std::string> arguments = {"200000", "books/b.bin", "3"};
    fs::create_directory(dir.path / "books");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(dir.path, booksample(arguments, made::under_no_name)).status, 0);
    const auto whole_run = std::chrono::steady_clock::now() - began;
    const std::string whole = read_file(dir.path / "books/b.bin");
    ASSERT_EQ(whole.size(), 200000u * 20);
    fs::remove(dir.path / "books/b.bin");

    std::random_device entropy;
    const unsigned seed = entropy();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // 200000 records go in four writes: a stopped round stops before one of
    // the first three, another before the last, so that the signal lands
    // while the book is still being written.
    std::uniform_int_distribution<long> early_write(1, 3);
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count());
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        int landed_before_whole = 0;
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", round " + std::to_string(round));
            fs::remove_all(dir.path / "books");
            fs::create_directory(dir.path / "books");
            const run_options options = booksample(arguments, way);
            const bool stopped = round >= 3;
            const pid_t pid =
                stopped ? start_stopped(dir.path, options, round == 3 ? early_write(random) : 4)
                        : start_program(dir.path, options).pid;
            ASSERT_NE(pid, -1) << "every run ended before it was stopped";
            const bool before_whole =
                stopped && !fs::exists(fs::symlink_status(dir.path / "books/b.bin"));
            if (!stopped) {
                std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            }
            kill(pid, signal);
            kill(pid, SIGCONT);
            const int status = wait_program(pid, 60);
            const std::string said = program_lines(read_file(dir.path / ".errors"));
            std::vector<std::string> left = names_in(dir.path / "books");
            const auto book_at = std::find(left.begin(), left.end(), "b.bin");
            const bool has_book = book_at != left.end();
            // One line, once the signal is held; a kill, or a signal that
            // lands before booksample holds it or after it lets go, ends the
            // run without one.
            if (has_book) {
                left.erase(book_at);
                EXPECT_EQ(read_file(dir.path / "books/b.bin"), whole);
                EXPECT_FALSE(before_whole);
                EXPECT_TRUE(said.empty() ||
                            (status == 128 + signal && said == interrupted_once_made))
                    << said;
            } else {
                landed_before_whole += 1;
                EXPECT_EQ(status, 128 + signal) << said;
                if (signal == SIGKILL) {
                    EXPECT_EQ(said, "");
                } else if (stopped) {
                    EXPECT_EQ(said, interrupted_before_made);
                } else {
                    EXPECT_TRUE(said.empty() || said == interrupted_before_made) << said;
                }
            }
            EXPECT_TRUE(status == 0 || status == 128 + signal) << status;
            // Only a kill leaves a temporary name behind; where the book is
            // linked, a kill between the link and the removal of the
            // temporary name leaves that second name of the whole book.
            const bool leftover = left.size() == 1 && is_leftover_name(left[0], "b.bin");
            EXPECT_TRUE(left.empty() ||
                        (leftover && signal == SIGKILL && way != made::under_no_name &&
                         (!has_book || way == made::linked)))
                << left[0];
            if (leftover && !has_book) {
                EXPECT_EQ(run_program(dir.path, booksample(arguments, way)).status, 0);
                EXPECT_EQ(names_in(dir.path / "books"), std::vector<std::string>{"b.bin"});
                EXPECT_EQ(read_file(dir.path / "books/b.bin"), whole);
            }
        }
        EXPECT_GE(landed_before_whole, 1) << "signal " << signal;
    }
}

// A signal that comes as the book gets its name: the book stays, whole, and
// the line says so before the run ends by the signal.
TEST(BooksamplePosix, ASignalAsTheBookIsNamedLeavesItWhole) {
    temp_dir dir;
    run_options options = booksample({"1000", "b.bin"}, made::renamed);
    const pid_t pid = start_stopped_at(dir.path, options, "NO_TMPFILE_SHIM_STOP_AT_RENAME=1");
    ASSERT_NE(pid, -1) << "the run ended before it was stopped";
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    EXPECT_EQ(wait_program(pid, 60), 128 + SIGTERM);
    EXPECT_EQ(read_file(dir.path / ".errors"), interrupted_once_made);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"b.bin"});
    EXPECT_EQ(read_file(dir.path / "b.bin").size(), 1000u * 20);
}

// Whatever is at the temporary name when booksample lets go of its book is
// left alone unless it is the very file booksample made: here its part of a
// book was moved away, and another program's file put in its place.
TEST(BooksamplePosix, NeverRemovesAFilePutInPlaceOfItsOwn) {
    temp_dir dir;
    fs::create_directory(dir.path / "books");
    const pid_t pid =
        start_stopped(dir.path, booksample({"1000000", "books/b.bin"}, made::renamed));
    ASSERT_NE(pid, -1) << "every run ended before it was stopped";
    const std::vector<std::string> made = names_in(dir.path / "books");
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(is_leftover_name(made[0], "b.bin")) << made[0];
    fs::rename(dir.path / "books" / made[0], dir.path / "moved.bin");
    write_file(dir.path / "books" / made[0], "another program's");
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    EXPECT_EQ(wait_program(pid, 60), 128 + SIGTERM);
    EXPECT_EQ(names_in(dir.path / "books"), made);
    EXPECT_EQ(read_file(dir.path / "books" / made[0]), "another program's");
}

// A file with a leftover's name is removed only when it is a regular file
// of this user, with no other link, that no live run holds.
TEST(BooksamplePosix, TakesForALeftoverOnlyAFileOfItsOwnKind) {
    temp_dir dir;
    const fs::path at = dir.path;
    const std::string prefix = std::string("b.bin") + unfinished_tag;
    write_file(at / (prefix + "Gone01"), "a killed run's");
    write_file(at / (prefix + "Held01"), "a live run's");
    const int held = open((at / (prefix + "Held01")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    write_file(at / "target.bin", "linked to");
    fs::create_symlink(at / "target.bin", at / (prefix + "Link01"));
    fs::create_hard_link(at / "target.bin", at / (prefix + "Hard01"));
    ASSERT_EQ(mkfifo((at / (prefix + "Fifo01")).c_str(), 0666), 0);
    std::vector<std::string> kept = {prefix + "Held01", prefix + "Link01", prefix + "Hard01",
                                     prefix + "Fifo01"};
    if (geteuid() == 0) {
        write_file(at / (prefix + "User01"), "another user's");
        ASSERT_EQ(chown((at / (prefix + "User01")).c_str(), 65534, 65534), 0);
        kept.push_back(prefix + "User01");
    }
    const run_result result = run_program(at, booksample({"10", "b.bin"}, made::under_no_name));
    close(held);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_FALSE(fs::exists(at / (prefix + "Gone01")));
    for (const std::string& name : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(at / name))) << name;
    }
    EXPECT_EQ(read_file(at / "target.bin"), "linked to");
    EXPECT_EQ(read_file(at / (prefix + "Held01")), "a live run's");
}

}  // namespace
