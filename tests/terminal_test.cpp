// An interactive run on a pseudo-terminal: each prompt must be on the screen
// before the program waits for its answer.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "process_posix.h"

namespace {

// Reads from the terminal until `expected` has appeared; false after 10 s.
bool wait_for(int terminal, std::string& screen, const std::string& expected) {
    // Polling with a 100 ms timeout lets the deadline be checked at least that often even when
    // nothing arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find(expected) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) == 1) {
            char bytes[256];
            const ssize_t got = read(terminal, bytes, sizeof bytes);
            // A read error or end of input, for instance once the program's side has closed, ends
            // the wait as a failure.
            if (got <= 0) {
                return false;
            }
            screen.append(bytes, static_cast<std::size_t>(got));
        }
    }
    return true;
}

TEST(Terminal, EachPromptIsShownBeforeItsAnswerIsAwaited) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(20, 31);
    write_file(book, before);

    std::vector<std::string> held;
    std::vector<char*> argv = exec_arguments(held, BOOKLEARN_BINARY, {});
    int terminal = -1;
    // forkpty gives the child the terminal's other end as its controlling terminal and standard
    // streams, and returns this side in `terminal`. A child whose chdir or execv fails exits with
    // 127.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) == 0) {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    std::string screen;
    const char* const answers[] = {"5\n", "10\n", "20\n"};
    for (int level = 1; level <= 3; ++level) {
        const std::string prompt =
            "enter min frequency to have learning value  " + std::to_string(level);
        ASSERT_TRUE(wait_for(terminal, screen, prompt))
            << "no prompt " << level << " in: " << screen;
        // Nothing of the next level may show before this one is answered.
        EXPECT_EQ(screen.find("value  " + std::to_string(level + 1)), std::string::npos);
        const std::string answer = answers[level - 1];
        // Writing to this side of the terminal delivers the answer as if typed.
        ASSERT_EQ(write(terminal, answer.data(), answer.size()),
                  static_cast<ssize_t>(answer.size()));
    }
    int status = 0;
    // After the third answer the program is expected to finish on its own. The book must then hold
    // exactly what updated_book gives for thresholds 5, 10 and 20.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
}

}  // namespace
