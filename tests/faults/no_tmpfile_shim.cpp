// Preloaded by the booksample tests: a file system that makes no file without
// a name. Every open with O_TMPFILE fails with EOPNOTSUPP, unless
// NO_TMPFILE_SHIM_TMPFILE=allowed. With NO_TMPFILE_SHIM_RENAME=replacing, it
// renames only with replacing too: renameat2 with RENAME_NOREPLACE fails with
// EINVAL. With NO_TMPFILE_SHIM_STOP_AT_WRITE=K, the process stops itself
// (SIGSTOP) just before its K-th write to a descriptor other than 0, 1 and 2,
// so a test can act on it part way through the book at no time of its own;
// with NO_TMPFILE_SHIM_STOP_AT_RENAME=1, just before its renameat2.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using open_function = int (*)(const char*, int, ...);
using openat_function = int (*)(int, const char*, int, ...);
using write_function = ssize_t (*)(int, const void*, size_t);
using renameat2_function = int (*)(int, const char*, int, const char*, unsigned);

bool asks_for_tmpfile(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

// Whether this open with O_TMPFILE is refused.
bool refuses(int flags) {
    const char* tmpfile = std::getenv("NO_TMPFILE_SHIM_TMPFILE");
    return asks_for_tmpfile(flags) && (tmpfile == nullptr || std::strcmp(tmpfile, "allowed") != 0);
}

mode_t mode_of(int flags, va_list& rest) {
    return (flags & O_CREAT) != 0 || asks_for_tmpfile(flags) ? va_arg(rest, mode_t) : 0;
}

int refused() {
    errno = EOPNOTSUPP;
    return -1;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, rest);
    va_end(rest);
    if (refuses(flags)) {
        return refused();
    }
    static const auto next = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, rest);
    va_end(rest);
    if (refuses(flags)) {
        return refused();
    }
    static const auto next = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open64"));
    return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, rest);
    va_end(rest);
    if (refuses(flags)) {
        return refused();
    }
    static const auto next = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, "openat"));
    return next(folder, path, flags, mode);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
    const char* stop = std::getenv("NO_TMPFILE_SHIM_STOP_AT_RENAME");
    if (stop != nullptr && std::strcmp(stop, "1") == 0) {
        raise(SIGSTOP);
    }
    const char* rename = std::getenv("NO_TMPFILE_SHIM_RENAME");
    if ((flags & RENAME_NOREPLACE) != 0 && rename != nullptr &&
        std::strcmp(rename, "replacing") == 0) {
        errno = EINVAL;
        return -1;
    }
    static const auto next = reinterpret_cast<renameat2_function>(dlsym(RTLD_NEXT, "renameat2"));
    return next(from_folder, from, to_folder, to, flags);
}

ssize_t write(int fd, const void* data, size_t size) {
    static long writes = 0;
    const char* stop = std::getenv("NO_TMPFILE_SHIM_STOP_AT_WRITE");
    if (stop != nullptr && fd > 2 && ++writes == std::atol(stop)) {
        raise(SIGSTOP);
    }
    static const auto next = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    return next(fd, data, size);
}

}  // extern "C"
