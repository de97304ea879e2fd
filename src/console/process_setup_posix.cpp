#include "console/process_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

std::atomic<int> interruption_caught{0};

namespace {

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
bool caught_here[sizeof interruptions / sizeof interruptions[0]] = {};

void note_interruption(int signal_number) {
    int none = 0;
    interruption_caught.compare_exchange_strong(none, signal_number);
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
    struct sigaction action {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a read or write of the book in progress goes on; the pass
    // stops at the next record.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(interruptions); ++i) {
        struct sigaction before {};
        // Ignored by whoever started us (nohup, a background job): left so.
        caught_here[i] = sigaction(interruptions[i], nullptr, &before) == 0 &&
                         before.sa_handler != SIG_IGN &&
                         sigaction(interruptions[i], &action, nullptr) == 0;
    }
}

int stop_catching_interruptions() {
    for (std::size_t i = 0; i < std::size(interruptions); ++i) {
        if (caught_here[i]) {
            signal(interruptions[i], SIG_DFL);
            caught_here[i] = false;
        }
    }
    // Read after the default actions are back: one that came before is
    // seen here, one that comes after ends the process itself.
    return interruption_caught.load();
}

bool standard_output_has_room() {
    // A pipe answers ready while a page of it is free: more than the prompts.
    pollfd output{1, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0;
}

void end_as_interrupted(int caught) {
    // Its default action is back, and it was not blocked, or it could not
    // have been caught.
    raise(caught);
    _exit(128 + caught);  // not reached
}
