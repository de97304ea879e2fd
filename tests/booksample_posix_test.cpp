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
#include <thread>

#include "new_book.h"
#include "process_posix.h"

namespace {

run_options booksample(std::vector<std::string> arguments, bool without_tmpfile) {
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = std::move(arguments);
    if (without_tmpfile) {
        options.environment = {"LD_PRELOAD=" NO_TMPFILE_SHIM,
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
    }
    return options;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_leftover_name(const std::string& name, const std::string& book) {
    return name.starts_with(book + unfinished_tag) &&
           name.size() == book.size() + std::string(unfinished_tag).size() + 6;
}

// Waits until `pid` has a file in `folder` open (its book, with a name or
// none), then stops it there. false when it ended first; it is then left
// for wait_program.
bool stop_once_writing(pid_t pid, const fs::path& folder) {
    const std::string inside = fs::canonical(folder).string() + "/";
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == pid) {
            return false;
        }
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(descriptors, ignored)) {
            const fs::path target = fs::read_symlink(entry.path(), ignored);
            if (target.string().starts_with(inside)) {
                kill(pid, SIGSTOP);
                siginfo_t stopped{};
                return waitid(P_PID, static_cast<id_t>(pid), &stopped,
                              WSTOPPED | WEXITED | WNOWAIT) == 0 &&
                       stopped.si_code == CLD_STOPPED;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class BooksampleBothWays : public testing::TestWithParam<bool> {
  protected:
    bool without_tmpfile = GetParam();
};

INSTANTIATE_TEST_SUITE_P(, BooksampleBothWays, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderATemporaryName" : "UnderNoName";
                         });

TEST_P(BooksampleBothWays, NeverCreatesThroughADanglingLink) {
    temp_dir dir;
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.bin");
    const run_result result =
        run_program(dir.path, booksample({"3", "dangling.bin"}, without_tmpfile));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "booksample: dangling.bin: is a dangling symbolic link (a link to nothing); "
              "nothing written\n");
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST_P(BooksampleBothWays, FileSizeLimitPartWay) {
    temp_dir dir;
    fs::create_directory(dir.path / "books");
    run_options limited = booksample({"100000", "books/limited.bin"}, without_tmpfile);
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
TEST_P(BooksampleBothWays, FullFileSystemPartWay) {
    temp_dir dir;
    mounted_tmpfs tmpfs(dir.path / "small", "size=64m");
    if (!tmpfs.mounted) {
        GTEST_SKIP() << tmpfs.trouble;
    }
    const pid_t pid = start_program(
        dir.path, booksample({"3000000", (tmpfs.at / "book.bin").string()}, without_tmpfile));
    ASSERT_TRUE(stop_once_writing(pid, tmpfs.at)) << "it ended before the disk was filled";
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

// Interrupt, terminate, hang-up and kill, at random points and at one point
// surely before the book is whole: the book's name then holds nothing or
// the whole book, and nothing else is left but what a kill must leave,
// which the next run removes.
TEST_P(BooksampleBothWays, StoppedBySignalsAtAnyPoint) {
    // A run started from a shell in the background may inherit these ignored.
    for (const int stopping : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(stopping, SIG_DFL);
    }
    temp_dir dir;
    const std::vector<std::string> arguments = {"200000", "books/b.bin", "3"};
    fs::create_directory(dir.path / "books");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(dir.path, booksample(arguments, false)).status, 0);
    const auto whole_run = std::chrono::steady_clock::now() - began;
    const std::string whole = read_file(dir.path / "books/b.bin");
    ASSERT_EQ(whole.size(), 200000u * 20);
    fs::remove(dir.path / "books/b.bin");

    std::random_device entropy;
    const unsigned seed = entropy();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count());
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        int landed_before_whole = 0;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", round " + std::to_string(round));
            fs::remove_all(dir.path / "books");
            fs::create_directory(dir.path / "books");
            const pid_t pid = start_program(dir.path, booksample(arguments, without_tmpfile));
            // The last round waits for the writing to start, so that one
            // signal at least lands before the book is whole.
            bool before_whole = false;
            if (round == 3 && stop_once_writing(pid, dir.path / "books")) {
                before_whole = !fs::exists(fs::symlink_status(dir.path / "books/b.bin"));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            }
            kill(pid, signal);
            kill(pid, SIGCONT);
            const int status = wait_program(pid, 60);
            const std::vector<std::string> left = names_in(dir.path / "books");
            const bool has_book = std::count(left.begin(), left.end(), "b.bin") == 1;
            if (has_book) {
                EXPECT_EQ(read_file(dir.path / "books/b.bin"), whole);
                EXPECT_EQ(left.size(), 1u);
                EXPECT_FALSE(before_whole);
            } else {
                landed_before_whole += 1;
                EXPECT_EQ(status, 128 + signal) << read_file(dir.path / ".errors");
                EXPECT_EQ(read_file(dir.path / ".errors"), "");
            }
            EXPECT_TRUE(status == 0 || status == 128 + signal) << status;
            // Only a kill under a temporary name leaves that name behind;
            // the next run removes it and makes the book.
            const bool leftover = left.size() == 1 && is_leftover_name(left[0], "b.bin");
            EXPECT_TRUE(left.empty() || has_book ||
                        (leftover && signal == SIGKILL && without_tmpfile))
                << left[0];
            if (leftover) {
                EXPECT_EQ(run_program(dir.path, booksample(arguments, without_tmpfile)).status, 0);
                EXPECT_EQ(names_in(dir.path / "books"), std::vector<std::string>{"b.bin"});
                EXPECT_EQ(read_file(dir.path / "books/b.bin"), whole);
            }
        }
        EXPECT_GE(landed_before_whole, 1) << "signal " << signal;
    }
}

// Whatever is at the temporary name when booksample lets go of its book is
// left alone unless it is the very file booksample made: here its part of a
// book was moved away, and another program's file put in its place.
TEST(BooksamplePosix, NeverRemovesAFilePutInPlaceOfItsOwn) {
    temp_dir dir;
    fs::create_directory(dir.path / "books");
    const pid_t pid =
        start_program(dir.path, booksample({"3000000", "books/b.bin"}, /*without_tmpfile=*/true));
    ASSERT_TRUE(stop_once_writing(pid, dir.path / "books")) << "it ended before it was stopped";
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
    const run_result result = run_program(at, booksample({"10", "b.bin"}, false));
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
