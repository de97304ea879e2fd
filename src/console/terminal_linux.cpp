#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "console/terminal.h"

namespace {

// A terminal that calls itself dumb, or says nothing of itself, may show the
// controls as text: it is erased with blanks. Read once, before any handler
// may need it.
const bool takes_controls = [] {
    const char* name = std::getenv("TERM");
    return name != nullptr && *name != '\0' && std::strcmp(name, "dumb") != 0;
}();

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

// Whether this process's group is the terminal's foreground one. A terminal
// that is not this process's own answers nothing: it has no background.
bool in_foreground() {
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

// Writes `out` only in the foreground, with SIGTTOU held meanwhile: a job
// moved to the background between the look and the write then writes, but
// is never stopped for it (stty tostop) with its book open. False only when
// a write failed.
bool write_in_foreground(const terminal_bytes& out) {
    sigset_t tty_output{};
    sigset_t before{};
    if (sigemptyset(&tty_output) != 0 || sigaddset(&tty_output, SIGTTOU) != 0 ||
        sigprocmask(SIG_BLOCK, &tty_output, &before) != 0) {
        return true;  // not written: a stop is worse than a line missed
    }
    const bool written = !in_foreground() || write_all(out.bytes, out.length);
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);  // as it was; cannot fail
    return written;
}

int columns_of_terminal() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;  // a terminal that does not say: the usual width
    }
    return size.ws_col;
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
    return in_foreground() ? columns_of_terminal() : 0;
}

bool draw_on_terminal(std::string_view text, int before, int columns) {
    return write_in_foreground(draw_bytes(text, before, columns, takes_controls));
}

void erase_on_terminal(int width) {
    // A terminal that refuses the write shows no more of ours.
    (void)write_in_foreground(erase_bytes(width, columns_of_terminal(), takes_controls));
}
