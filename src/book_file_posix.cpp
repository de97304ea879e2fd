#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "book_file.h"

namespace {

int descriptor(book_file file) {
    return static_cast<int>(file.handle);
}

}  // namespace

open_outcome open_regular_file(const char* path, book_access access) {
    const int mode = access == book_access::read_write ? O_RDWR : O_RDONLY;
    // O_NONBLOCK: opening a FIFO must not wait for a writer before the check.
    const int fd = open(path, mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {open_result::cannot_open, {}, std::strerror(errno)};
    }
    struct stat status {};
    open_outcome refused{open_result::not_regular_file, {}, "not a regular file"};
    if (fstat(fd, &status) != 0) {
        // What cannot be checked is refused like what is not regular.
        refused.reason = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        refused = {open_result::cannot_open, {}, std::strerror(EISDIR)};
    } else if (S_ISREG(status.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            return {open_result::opened, {fd}, {}};
        }
        refused.reason = std::strerror(errno);
    }
    close(fd);
    return refused;
}

std::optional<std::int64_t> file_size(book_file file) {
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(status.st_size);
}

std::int64_t read_at(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    return pread(descriptor(file), bytes, static_cast<std::size_t>(size), offset);
}

std::int64_t write_at(book_file file, std::int64_t offset, const char* bytes, std::int64_t size) {
    return pwrite(descriptor(file), bytes, static_cast<std::size_t>(size), offset);
}

bool close_book_file(book_file file) {
    return close(descriptor(file)) == 0;
}

std::string last_failure_reason() {
    return std::strerror(errno);
}

void make_failed_writes_return() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
