#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "book_view.h"

namespace {

int descriptor(book_file file) {
    return static_cast<int>(file.handle);
}

open_outcome cannot_open(int error) {
    return {open_result::cannot_open, {}, std::strerror(error)};
}

open_outcome not_regular(std::string reason = "not a regular file") {
    return {open_result::not_regular_file, {}, std::move(reason)};
}

// File systems whose regular files are the kernel's own settings and
// reports, not stored data: writing records into one changes the system.
bool is_kernel_file_system(int fd) {
    struct statfs about {};
    if (fstatfs(fd, &about) != 0) {
        return false;  // the open and fstat that follow decide
    }
    switch (static_cast<unsigned long>(about.f_type)) {
        case 0x9fa0:      // proc
        case 0x62656572:  // sysfs
        case 0x64626720:  // debugfs
        case 0x74726163:  // tracefs
        case 0x73636673:  // securityfs
        case 0x27e0eb:    // cgroup
        case 0x63677270:  // cgroup2
        case 0x62656570:  // configfs
        case 0xcafe4a11:  // bpf
        case 0x6165676c:  // pstore
        case 0xde5e81e4:  // efivarfs
        case 0xf97cff8c:  // selinuxfs
        case 0x43415d53:  // smackfs
        case 0x42494e4d:  // binfmt_misc
        case 0x65735543:  // fusectl
        case 0x67596969:  // rpc_pipefs
        case 0x6e667364:  // nfsd
            return true;
        default:
            return false;
    }
}

// What an open for I/O refuses for what it was asked to open, not for the
// file's sake: a socket (ENXIO), a device without a driver (ENXIO, ENODEV).
bool refused_for_its_kind(int error) {
    return error == ENXIO || error == ENODEV || error == EOPNOTSUPP;
}

// The checks on a descriptor opened for I/O; then blocking again.
open_outcome checked(int fd, const struct stat& looked_at) {
    struct stat status {};
    open_outcome refused = not_regular();
    if (fstat(fd, &status) != 0) {
        // What cannot be checked is refused like what is not regular.
        refused.reason = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        refused = cannot_open(EISDIR);
    } else if (status.st_dev != looked_at.st_dev || status.st_ino != looked_at.st_ino) {
        refused.reason = "not the file that was looked at: it was replaced while being opened";
    } else if (S_ISREG(status.st_mode) && !is_kernel_file_system(fd)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            return {open_result::opened, {fd}, {}};
        }
        refused.reason = std::strerror(errno);
    }
    close(fd);
    return refused;
}

}  // namespace

open_outcome open_regular_file(const char* path, book_access access) {
    const int mode =
        (access == book_access::read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // A look that opens nothing for I/O: a FIFO's waiting peer is not
    // released, and a device's driver is not called.
    const int look = open(path, O_PATH | O_CLOEXEC);
    if (look < 0) {
        return cannot_open(errno);
    }
    struct stat looked_at {};
    if (fstat(look, &looked_at) != 0) {
        const int error = errno;
        close(look);
        return not_regular(std::strerror(error));
    }
    if (S_ISDIR(looked_at.st_mode)) {
        close(look);
        return cannot_open(EISDIR);
    }
    if (!S_ISREG(looked_at.st_mode) || is_kernel_file_system(look)) {
        close(look);
        return not_regular();
    }
    // The same file again, now for I/O; where /proc is missing, by its name,
    // and then it must still be the file looked at.
    const std::string same_file = "/proc/self/fd/" + std::to_string(look);
    int fd = open(same_file.c_str(), mode);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, mode);
    }
    const int error = errno;
    close(look);
    if (fd < 0) {
        return refused_for_its_kind(error) ? not_regular() : cannot_open(error);
    }
    return checked(fd, looked_at);
}

std::optional<std::int64_t> file_size(book_file file) {
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        note_failure(std::strerror(errno));
        return std::nullopt;
    }
    return static_cast<std::int64_t>(status.st_size);
}

std::int64_t read_positioned(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    const auto count = pread(descriptor(file), bytes, static_cast<std::size_t>(size), offset);
    if (count < 0) {
        note_failure(std::strerror(errno));
    }
    return count;
}

std::int64_t write_positioned(book_file file, std::int64_t offset, const char* bytes,
                              std::int64_t size) {
    const auto count = pwrite(descriptor(file), bytes, static_cast<std::size_t>(size), offset);
    if (count < 0) {
        note_failure(std::strerror(errno));
    }
    return count;
}

bool close_handle(book_file file) {
    if (close(descriptor(file)) != 0) {
        note_failure(std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

// A fault inside the watched window: zero memory of our own takes the
// window's place, so the access ends without touching the file, and the flag
// tells that it failed. Any other fault is not ours: the default action
// follows when the faulting access is made again.
void on_bus_error(int, siginfo_t* info, void*) {
    mapped_window* window = watched_window;
    const auto* address = static_cast<const char*>(info->si_addr);
    if (window != nullptr && window->base != nullptr && address >= window->base &&
        address < window->base + window->length &&
        mmap(window->base, static_cast<std::size_t>(window->length), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        window->replaced = true;
        view_faulted = 1;
        return;
    }
    signal(SIGBUS, SIG_DFL);
}

bool catching_bus_errors() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // SA_NODEFER: the handler may run again for the next fault.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    return installed;
}

}  // namespace

std::int64_t view_granularity() {
    static const std::int64_t page = sysconf(_SC_PAGESIZE);
    return page;
}

bool map_window(book_file file, book_view& view, std::int64_t offset, std::int64_t length) {
    if (length <= 0 || !catching_bus_errors()) {
        return false;
    }
    void* base = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                      descriptor(file), offset);
    if (base == MAP_FAILED) {
        return false;
    }
    // Advice only: a failure changes nothing. The second makes every page
    // of the window writable in one call, where each would otherwise take a
    // fault of its own at its first store; it changes no byte, and every
    // page takes a store in the pass anyway. Where it fails (an old kernel,
    // a page that cannot be had), the stores fault as they would have.
    (void)madvise(base, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
    (void)madvise(base, static_cast<std::size_t>(length), MADV_POPULATE_WRITE);
    view.window = {static_cast<char*>(base), offset, length, false};
    watched_window = &view.window;
    return true;
}

void unmap_window(book_view& view, bool) {
    if (view.window.base != nullptr) {
        // Unmapping loses nothing: every store is in the system's copy of the
        // file already.
        munmap(view.window.base, static_cast<std::size_t>(view.window.length));
    }
    if (watched_window == &view.window) {
        watched_window = nullptr;
    }
    view.window.base = nullptr;
}
