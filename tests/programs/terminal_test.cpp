// booklearn as a person runs it: on a pseudo-terminal of its own, the answers
// typed one by one and the screen read back. Each prompt is on the screen
// before its answer is awaited; trouble with the book is told before the
// first question; each dropped answer is answered at once; a completed pass
// says so.
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "process_posix.h"

namespace {

// A run of booklearn whose standard input, output and error are a terminal.
struct typed_options {
    bool errors_into_file = false;  // standard error into the run's .errors instead
    // Typed ahead on a second terminal that is standard input, while the run
    // is a job in the background of the first.
    std::optional<std::string> in_background_answering;
};
struct typed_run {
    pid_t pid = -1;
    int terminal = -1;
    std::string screen;       // every byte the terminal was sent
    std::size_t read_to = 0;  // where the last wait_for found its text
    int other_terminal = -1;  // the answers' own, with in_background_answering
    ~typed_run() {
        if (other_terminal >= 0) {
            close(other_terminal);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (terminal >= 0) {
            close(terminal);
        }
    }
};

void start_typed(typed_run& run, const fs::path& dir, const typed_options& options = {}) {
    run_options program;
    stream_options streams;
    streams.input = stream_to::terminal;
    streams.output = stream_to::terminal;
    streams.errors = options.errors_into_file ? stream_to::file : stream_to::terminal;
    if (options.in_background_answering) {
        program.input = *options.in_background_answering;
        streams.input = stream_to::typed_ahead;
        streams.in_background = true;
    }
    const started_program started = start_program(dir, program, streams);
    run.pid = started.pid;
    run.terminal = started.terminal;
    run.other_terminal = started.typed_ahead;
    ASSERT_GE(run.pid, 0) << std::strerror(errno);
}

// Reads one batch from the terminal; false at its end (EIO once the program
// is gone) or after 100 ms with nothing.
bool read_some(typed_run& run) {
    pollfd ready{run.terminal, POLLIN, 0};
    return poll(&ready, 1, 100) == 1 && drain(run.terminal, run.screen);
}

// Reads until `expected` shows after what the last wait found; false at the
// terminal's end or after 30 s without it.
bool wait_for(typed_run& run, const std::string& expected) {
    if (!read_until(run.terminal, run.screen, run.read_to, expected)) {
        return false;
    }
    run.read_to = run.screen.find(expected, run.read_to) + expected.size();
    return true;
}

void type(typed_run& run, const std::string& keys) {
    ASSERT_EQ(write(run.terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// The rest of the screen and the exit status, with the terminal left open
// to the end: a program that waits for more input runs out of time (-1).
int finish(typed_run& run) {
    const pid_t pid = run.pid;
    run.pid = -1;
    const int status = wait_program(pid, 30);
    while (read_some(run)) {
    }
    return status;
}

std::string prompt(int level) {
    return "enter min frequency to have learning value  " + std::to_string(level) + "\r\n";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::size_t changed_records(const std::string& before, const std::string& after) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size() / 20; ++i) {
        changed += learning_value_at(before, i) != learning_value_at(after, i);
    }
    return changed;
}

struct typed_book : testing::Test {
    temp_dir dir;
    fs::path book = dir.path / "booknewformat358.bin";
};

TEST_F(typed_book, EachPromptIsShownBeforeItsAnswerIsAwaitedAndTheEndIsTold) {
    const std::string before = random_book(20, 31);
    write_file(book, before);
    typed_run run;
    start_typed(run, dir.path);
    const char* const answers[] = {"5\n", "10\n", "20\n"};
    for (int level = 1; level <= 3; ++level) {
        ASSERT_TRUE(wait_for(run, prompt(level))) << "no prompt " << level << " in: " << run.screen;
        // Nothing of the next level may show before this one is answered.
        EXPECT_EQ(run.screen.find(prompt(level + 1)), std::string::npos);
        type(run, answers[level - 1]);
    }
    EXPECT_EQ(finish(run), 0);
    const std::string after = updated_book(before, 5, 10, 20);
    EXPECT_EQ(read_file(book), after);
    const std::string done =
        "booklearn: 20 records, " + std::to_string(changed_records(before, after)) + " changed\r\n";
    EXPECT_EQ(run.screen.substr(run.screen.size() - std::min(run.screen.size(), done.size())), done)
        << run.screen;
    EXPECT_EQ(count_of(run.screen, "booklearn:"), 1u) << run.screen;
}

// Nothing is asked when the book cannot be had: the line comes at once, with
// the status it comes with after the answers, and nothing is typed.
TEST_F(typed_book, BookTroubleIsToldBeforeTheFirstQuestion) {
    enum class there { nothing, directory, fifo };
    const struct {
        there what;
        int status;
        std::string line;
    } cases[] = {
        {there::nothing, 1,
         "booklearn: no booknewformat358.bin here; run where the book is, or make one with "
         "booksample\r\n"},
        {there::directory, 1,
         "booklearn: booknewformat358.bin is a directory; nothing was changed; run where the "
         "book is\r\n"},
        // Opened for I/O, a FIFO with no writer would hold the look for ever.
        {there::fifo, 3,
         "booklearn: booknewformat358.bin: not a regular file; nothing was changed; run where "
         "the book is\r\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(book);
        if (c.what == there::directory) {
            fs::create_directory(book);
        } else if (c.what == there::fifo) {
            ASSERT_EQ(mkfifo(book.c_str(), 0666), 0);
        }
        typed_run run;
        start_typed(run, dir.path);
        EXPECT_EQ(finish(run), c.status) << c.line;
        EXPECT_EQ(run.screen, c.line);
        EXPECT_EQ(c.what == there::nothing, !fs::exists(fs::symlink_status(book))) << c.line;
    }
}

// A book that cannot be opened for writing: as root, on a file system
// mounted read-only, as root may write any file; as anyone else, a 0444 one.
TEST_F(typed_book, ReadOnlyBookIsToldBeforeTheFirstQuestion) {
    const std::string before = random_book(10, 12);
    std::optional<mounted_tmpfs> tmpfs;
    std::string line;
    if (geteuid() == 0) {
        tmpfs.emplace(dir.path / "mounted", "size=1m");
        if (!tmpfs->mounted) {
            GTEST_SKIP() << tmpfs->trouble;
        }
        write_file(tmpfs->at / "booknewformat358.bin", before);
        ASSERT_EQ(mount(nullptr, tmpfs->at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        fs::create_symlink(tmpfs->at / "booknewformat358.bin", book);
        line = "Read-only file system";
    } else {
        write_file(book, before);
        fs::permissions(book, fs::perms::owner_read);
        line = "Permission denied";
    }
    typed_run run;
    start_typed(run, dir.path);
    EXPECT_EQ(finish(run), 1);
    EXPECT_EQ(run.screen, "booklearn: booknewformat358.bin: " + line +
                              "; nothing was changed; fix that and run again\r\n");
    EXPECT_EQ(read_file(book), before);
}

// The look only spares the questions: the open after them still decides.
TEST_F(typed_book, BookGoneDuringTheQuestionsIsToldAfterThem) {
    write_file(book, random_book(10, 13));
    typed_run run;
    start_typed(run, dir.path);
    ASSERT_TRUE(wait_for(run, prompt(1))) << run.screen;
    fs::remove(book);
    type(run, "5\n10\n20\n");
    EXPECT_EQ(finish(run), 1);
    EXPECT_TRUE(wait_for(run, prompt(3) + "booklearn: no booknewformat358.bin here; run where the "
                                          "book is, or make one with booksample\r\n"))
        << run.screen;
    EXPECT_FALSE(fs::exists(book));
}

// Each dropped answer is answered before the next is typed, and an accepted
// one that held more than its number is told what was taken; each prompt
// shows once.
TEST_F(typed_book, EachAnswerIsAnsweredAtOnce) {
    const std::string before = random_book({-1, 0, 11, 12, 49, 50, 2147483646, 2147483647}, 14);
    write_file(book, before);
    const struct {
        std::string typed;
        std::string told;  // after the typed answer's echo
    } steps[] = {
        {"abc", "booklearn: not a whole number; level 1 needs a whole number above 0\r\n"},
        {"", "booklearn: no answer; level 1 needs a whole number above 0\r\n"},
        {"0", "booklearn: 0 is not above 0; level 1 needs a whole number above 0\r\n"},
        {"-3", "booklearn: -3 is not above 0; level 1 needs a whole number above 0\r\n"},
        {"12abc",
         "booklearn: took 12 for level 1, the whole number it starts with\r\n" + prompt(2)},
        {"5.7",
         "booklearn: 5 is not above 12; level 2 needs a whole number above level 1's 12\r\n"},
        {"1e3",
         "booklearn: 1 is not above 12; level 2 needs a whole number above level 1's 12\r\n"},
        {"50", prompt(3)},
        {"99999999999", "booklearn: took 2147483647 for level 3, the largest there can be\r\n"},
    };
    typed_run run;
    start_typed(run, dir.path);
    ASSERT_TRUE(wait_for(run, prompt(1))) << run.screen;
    for (const auto& step : steps) {
        type(run, step.typed + "\n");
        ASSERT_TRUE(wait_for(run, step.typed + "\r\n" + step.told))
            << "typed " << step.typed << ", then: " << run.screen.substr(run.read_to);
    }
    EXPECT_EQ(finish(run), 0);
    EXPECT_EQ(read_file(book), updated_book(before, 12, 50, 2147483647));
    for (int level = 1; level <= 3; ++level) {
        EXPECT_EQ(count_of(run.screen, prompt(level)), 1u) << run.screen;
    }
    EXPECT_TRUE(wait_for(run, "booklearn: 8 records, ")) << run.screen;
}

// After the largest answer there can be, no answer can be above it: the run
// ends at once though the terminal stays open for more.
TEST_F(typed_book, NoRoomAboveAnAnswerEndsTheRunAtOnce) {
    const std::string before = random_book(10, 15);
    write_file(book, before);
    typed_run run;
    start_typed(run, dir.path);
    ASSERT_TRUE(wait_for(run, prompt(1))) << run.screen;
    type(run, "99999999999\n");
    EXPECT_EQ(finish(run), 2) << run.screen;
    EXPECT_TRUE(wait_for(
        run, "booklearn: took 2147483647 for level 1, the largest there can be\r\n" + prompt(2) +
                 "booklearn: level 2 needs a number above 2147483647, and none "
                 "is; give smaller thresholds; nothing was changed\r\n"))
        << run.screen;
    EXPECT_EQ(read_file(book), before);
}

// The counts are for a person at the terminal: into a file, nothing.
TEST_F(typed_book, CompletedPassSaysNothingIntoAFile) {
    const std::string before = random_book(10, 16);
    write_file(book, before);
    typed_run run;
    start_typed(run, dir.path, {true, {}});
    ASSERT_TRUE(wait_for(run, prompt(1))) << run.screen;
    type(run, "5\n10\n20\n");
    EXPECT_EQ(finish(run), 0);
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
    EXPECT_EQ(read_file(dir.path / ".errors"), "");
}

// Nor from the background, where it would land amid the shell's lines.
TEST_F(typed_book, CompletedPassSaysNothingFromTheBackground) {
    const std::string before = random_book(10, 17);
    write_file(book, before);
    typed_run run;
    start_typed(run, dir.path, {false, "5\n10\n20\n"});
    EXPECT_EQ(finish(run), 0);
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
    EXPECT_EQ(run.screen.find("booklearn:"), std::string::npos) << run.screen;
}

}  // namespace
