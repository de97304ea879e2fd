// The one handler of signals, in a process of its own for each case.
#include "console/process_setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The action `signal_number` has now.
void (*handler_of(int signal_number))(int) {
    struct sigaction now {};
    (void)sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

// Caught, a signal is only noted; once catching has stopped, it ends the
// process as it did before.
TEST(Interruptions, AfterCatchingASignalEndsTheProcessAgain) {
    const auto caught_then_stopped = [] {
        catch_interruptions();
        raise(SIGTERM);
        if (!interruption_requested() || stop_catching_interruptions() != SIGTERM) {
            _exit(1);
        }
        raise(SIGTERM);
        _exit(2);
    };
    EXPECT_EXIT(caught_then_stopped(), testing::KilledBySignal(SIGTERM), "");
}

// Neither catching them nor a line drawn takes a signal that was ignored
// at the start (nohup, a background job).
TEST(Interruptions, ASignalIgnoredAtTheStartStaysIgnored) {
    const auto ignored = [] {
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        note_line_on_terminal(0);
        catch_interruptions();
        _exit(handler_of(SIGINT) == SIG_IGN && handler_of(SIGQUIT) == SIG_IGN ? 0 : 1);
    };
    EXPECT_EXIT(ignored(), testing::ExitedWithCode(0), "");
}

// Ctrl+Z stops the process, and once it is continued the next one is
// taken the same way: the line is erased before each stop.
TEST(Interruptions, EachStopFromTheKeyboardIsTakenAgain) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // A group of its own, whose parent is outside it: a group with none
        // (as the tests' may be) is orphaned, and a stop is lost on it.
        setpgid(0, 0);
        note_line_on_terminal(0);
        const auto taken = handler_of(SIGTSTP);
        raise(SIGTSTP);
        _exit(taken != SIG_DFL && handler_of(SIGTSTP) == taken ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    ASSERT_EQ(kill(child, SIGCONT), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
