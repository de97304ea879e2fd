#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "terminal.h"

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
bool handlers_set = false;

// All of `size` bytes, by write(2), which a signal handler may call.
bool write_all(const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t count = write(STDERR_FILENO, bytes, size);
        if (count <= 0) {
            return false;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

void erase_then_end(int signal_number) {
    erase_noted_line();
    // Blocked while this runs, so it ends the process on return.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

std::int64_t coarse_milliseconds() {
    timespec now{};
    // Cannot fail with a valid clock and address.
    (void)clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool standard_input_is_terminal() {
    return isatty(STDIN_FILENO) == 1;
}

int terminal_columns_now() {
    // Fails on a terminal that is not this process's own: that one has no
    // background to keep out of.
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    if (foreground != -1 && foreground != getpgrp()) {
        return 0;
    }
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;  // a terminal that does not say: the usual width
    }
    return size.ws_col;
}

bool write_to_terminal(std::string_view text) {
    return write_all(text.data(), text.size());
}

void note_line_on_terminal(int width) {
    noted_line_width.store(width);
    if (handlers_set) {
        return;
    }
    // Left in place once the line is cleared: with nothing to erase, they end
    // the process as the default action would.
    handlers_set = true;
    for (const int signal_number : ending_signals) {
        struct sigaction now {};
        // Caught by the program, or ignored: left so.
        if (sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            struct sigaction action {};
            action.sa_handler = erase_then_end;
            sigemptyset(&action.sa_mask);
            (void)sigaction(signal_number, &action, nullptr);
        }
    }
}
