/*
 * Turns broken-pipe and file-size signals into failed writes, and backs each closed standard
 * descriptor with the null device.
 */
#include "process_setup.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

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
