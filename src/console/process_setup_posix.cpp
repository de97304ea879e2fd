#include "console/process_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "console/terminal.h"

std::atomic<int> interruption_caught{0};

namespace {

// Those catch_interruptions catches; each where it did is noted.
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> caught_here[std::size(interruptions)] = {};
static_assert(std::atomic<bool>::is_always_lock_free);

// Those that erase the line noted before their default action, where it is
// theirs when the line is first drawn: the interruptions, Ctrl+\ and Ctrl+Z.
constexpr int erasing[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
bool erasing_set = false;

std::atomic<int> noted_line_width{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool is_caught_here(int signal_number) {
    for (std::size_t i = 0; i < std::size(interruptions); ++i) {
        if (interruptions[i] == signal_number) {
            return caught_here[i].load();
        }
    }
    return false;
}

void on_signal(int signal_number);

void set_handler(int signal_number) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A read or write of the book in progress goes on: the pass stops at the
    // next record, and after a stop (Ctrl+Z) its calls go on.
    action.sa_flags = SA_RESTART;
    (void)sigaction(signal_number, &action, nullptr);  // valid arguments: cannot fail
}

// The one handler. An interruption caught is only noted, for the work to
// stop at its next step. Any other signal first erases the line, so that
// the rows below are clear for the shell's, then has its default action: it
// ends the process, or stops it (Ctrl+Z) until it is continued, when the
// next draw brings the line back.
void on_signal(int signal_number) {
    const int saved = errno;
    if (is_caught_here(signal_number)) {
        int none = 0;
        interruption_caught.compare_exchange_strong(none, signal_number);
        errno = saved;
        return;
    }
    erase_noted_line();
    signal(signal_number, SIG_DFL);
    // Held while this runs: it acts once let through.
    raise(signal_number);
    sigset_t held{};
    sigemptyset(&held);
    sigaddset(&held, signal_number);
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
    // Continued after a stop.
    set_handler(signal_number);
    errno = saved;
}

// Whether `signal_number` is at its default action: one caught by the
// program, or ignored, is left so.
bool at_default(int signal_number) {
    struct sigaction now {};
    return sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

}  // namespace

void make_failed_writes_return() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: this one.
            (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

void catch_interruptions() {
    interruption_caught.store(0);
    for (std::size_t i = 0; i < std::size(interruptions); ++i) {
        struct sigaction before {};
        // Ignored by whoever started us (nohup, a background job): left so.
        if (sigaction(interruptions[i], nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            caught_here[i].store(true);
            set_handler(interruptions[i]);
        }
    }
}

int stop_catching_interruptions() {
    // The handler stays, and gives each its default action from here on.
    for (std::atomic<bool>& caught : caught_here) {
        caught.store(false);
    }
    // Read after: one that came before is seen here, one that comes after
    // ends the process itself.
    return interruption_caught.load();
}

void note_line_on_terminal(int width) {
    noted_line_width.store(width);
    if (erasing_set) {
        return;
    }
    // Left in place once the line is cleared: with nothing to erase, they
    // end or stop the process as the default action would.
    erasing_set = true;
    for (const int signal_number : erasing) {
        if (at_default(signal_number)) {
            set_handler(signal_number);
        }
    }
}

void erase_noted_line() {
    const int width = noted_line_width.exchange(0);
    if (width > 0) {
        erase_on_terminal(width);
    }
}

bool standard_output_has_room() {
    // A pipe answers ready while a page of it is free: more than the prompts.
    pollfd output{1, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0;
}

void end_as_interrupted(int caught) {
    // The handler, catching it no more, gives it its default action; it is
    // not blocked, or it could not have been caught.
    raise(caught);
    _exit(128 + caught);  // not reached
}
