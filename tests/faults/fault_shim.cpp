// Preloaded into booklearn and bookinfo by the fault tests: makes one chosen
// system call on the book fail, and logs every positioned write to the book.
//
//   BOOKLEARN_FAULT="OP K KIND"  OP is fstat, fcntl, pread, pwrite, mmap or
//       close; the K-th such call on the book (from 1) fails. KIND "error"
//       fails that call with EIO; "full" with ENOSPC; "quota" with EDQUOT;
//       "broken" fails it and every later call of OP with EIO; "short" lets
//       it move at most 2 bytes ("short:N", at most N) and later calls go
//       ahead; "dead" is "short", and then every later call of OP fails with
//       EIO, as on a device that has just died; "stuck" is "short", and then
//       every later call of OP moves nothing. Up to four such plans,
//       separated by commas.
//   BOOKLEARN_BAD_READ=OFFSET    every pread on the book whose bytes cover
//       byte OFFSET fails with EIO, as a read of a bad sector that no cache
//       splits into pages.
//   BOOKLEARN_ROOT_SPACE_ONLY=1  fstatvfs tells of no blocks left to
//       ordinary users and some left for root, as a full ext4 does.
//   BOOKLEARN_REFUSE_MAPPING=1   every mmap of the book fails with ENODEV, as
//       on a file system without shared writable mappings.
//   BOOKLEARN_CUT="OP K BYTES"   just before the K-th call of OP (mmap, pread
//       or pwrite) on the book, the book is cut short to BYTES, as another
//       program might do mid-pass (or mid-read, in bookinfo).
//   BOOKLEARN_SIGNAL="K KIND"    just after the K-th window is brought in
//       (madvise MADV_POPULATE_READ), a SIGBUS: KIND
//       "kill" sent as kill(2) does, "queued" queued with an address in the
//       advised range, "elsewhere" as a fault of the kernel's own at an
//       address outside it.
//   BOOKLEARN_BAD_PAGE=OFFSET    the book's page at OFFSET (a multiple of
//       4096) cannot be read through any mapping of it: an access faults.
//   BOOKLEARN_BAD_STORE_PAGE=OFFSET  the same, in writable mappings alone:
//       the page reads, and a store into it faults.
//   BOOKLEARN_NO_NULL_DEVICE=1   /dev/null cannot be opened, however the
//       program opens it (open, open64, openat, and their fortified forms).
//   BOOKLEARN_BUS_EXIT=STATUS    a SIGBUS action of the shim's own, installed
//       before the program starts: it ends the process with STATUS.
//   BOOKLEARN_WRITE_LOG=PATH     one line per write to the book: the file
//       offset, then the bytes in hex.
//   BOOKLEARN_RAISE="OP K SIGNAL [slow]"  just before the K-th call of OP
//       (open, fstat, mmap, pread, pwrite or close) on the book, the process
//       sends itself signal number SIGNAL; it arrives before that call is made.
//       "open" counts opens by the book's name, the first being the look.
//       With "slow" (pread only), the call first waits, as on a slow device,
//       and the signal comes from another process during the wait: a handler
//       that does not restart calls makes the call fail with EINTR. Up to four
//       such plans, separated by commas.
//   BOOKLEARN_CALLS=PATH         at a normal exit, how many calls of each OP
//       were made on the book, one line "OP COUNT" each; "stderr COUNT" for
//       the writes to descriptor 2, "null COUNT" for the opens of /dev/null
//       refused, and "moved COUNT" for the book's descriptors duplicated
//       elsewhere (above the standard three).
//   BOOKLEARN_SLOW=MICROSECONDS  every pread and pwrite on the book, and every
//       write to a descriptor past the standard three, first waits this
//       long, as on a slow device: work that lasts at least so long.
//   BOOKLEARN_NO_MEMORY_AFTER=K  once the K-th pread on the book is made,
//       every malloc fails.
//   BOOKLEARN_STDERR_FAILS=K     the K-th write to descriptor 2 fails with EIO.
//   BOOKLEARN_BACKGROUND_AT_LOOK=K  just after the K-th look at which process
//       group is in the terminal's foreground (tcgetpgrp), the session
//       leader's group gets it, as a shell's bg would between the look and
//       what the program does next.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

template <typename Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using open_function = int (*)(const char*, int, ...);
using fstat_function = int (*)(int, struct stat*);
using fstatvfs_function = int (*)(int, struct statvfs*);
using fcntl_function = int (*)(int, int, ...);
using pread_function = ssize_t (*)(int, void*, size_t, off_t);
using pwrite_function = ssize_t (*)(int, const void*, size_t, off_t);
using close_function = int (*)(int);
using mmap_function = void* (*)(void*, size_t, int, int, int, off_t);
using madvise_function = int (*)(void*, size_t, int);
using write_function = ssize_t (*)(int, const void*, size_t);
using tcgetpgrp_function = pid_t (*)(int);

// The book as looked at (opened for no I/O), and as opened for I/O: by its
// name, or again through /proc/self/fd.
int looked_at_fd = -1;
int book_fd = -1;

struct plan {
    char op[16] = "";
    long at = 0;
    bool shorten = false;
    long most = 2;
    bool dies = false;    // every later call fails
    bool sticks = false;  // every later call moves nothing
    int error = EIO;
    long calls = 0;
    bool broken = false;
};

plan plans[4];

// The plans BOOKLEARN_FAULT asks for, read once.
std::size_t planned_faults() {
    static const std::size_t count = [] {
        const char* wanted = std::getenv("BOOKLEARN_FAULT");
        std::size_t read = 0;
        for (; wanted != nullptr && read < std::size(plans); ++read) {
            plan& p = plans[read];
            char kind[16] = "";
            if (std::sscanf(wanted, "%15s %ld %15[^,]", p.op, &p.at, kind) != 3) {
                break;
            }
            p.dies = std::strcmp(kind, "dead") == 0 || std::strcmp(kind, "broken") == 0;
            p.sticks = std::strcmp(kind, "stuck") == 0;
            p.shorten =
                p.sticks || std::strcmp(kind, "dead") == 0 || std::strncmp(kind, "short", 5) == 0;
            p.most = std::strncmp(kind, "short:", 6) == 0 ? std::atol(kind + 6) : 2;
            p.error = std::strcmp(kind, "full") == 0    ? ENOSPC
                      : std::strcmp(kind, "quota") == 0 ? EDQUOT
                                                        : EIO;
            wanted = std::strchr(wanted, ',');
            wanted = wanted != nullptr ? wanted + 1 : nullptr;
        }
        return read;
    }();
    return count;
}

// Whether the call of `op` may go ahead under plan `p`, and how many of
// `size` bytes it may move; false with errno set when it must fail.
bool allowed_by(plan& p, const char* op, size_t& size) {
    if (std::strcmp(p.op, op) != 0) {
        return true;
    }
    if (!p.broken && ++p.calls != p.at) {
        return true;
    }
    if (p.broken && p.sticks) {
        size = 0;
        return true;
    }
    if (p.shorten && !p.broken) {
        p.broken = p.dies || p.sticks;
        size = std::min(size, static_cast<size_t>(p.most));
        return true;
    }
    p.broken = p.dies;
    errno = p.error;
    return false;
}

// Whether the call of `op` may go ahead under every plan, and how many of
// `size` bytes it may move; false with errno set when it must fail.
bool allow(const char* op, size_t& size) {
    for (std::size_t i = 0; i < planned_faults(); ++i) {
        if (!allowed_by(plans[i], op, size)) {
            return false;
        }
    }
    return true;
}

bool allow(const char* op) {
    size_t unused = 0;
    return allow(op, unused);
}

constexpr const char* counted_ops[] = {"open",  "fstat",  "mmap", "pread", "pwrite",
                                       "close", "stderr", "null", "moved"};

struct call_counts {
    long of[std::size(counted_ops)] = {};

    // Written at exit, when the calls are all made.
    ~call_counts() {
        const char* path = std::getenv("BOOKLEARN_CALLS");
        FILE* out = path != nullptr ? std::fopen(path, "w") : nullptr;
        if (out == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < std::size(counted_ops); ++i) {
            std::fprintf(out, "%s %ld\n", counted_ops[i], of[i]);
        }
        std::fclose(out);
    }
};
call_counts counts;

long& calls_of(const char* op) {
    for (std::size_t i = 0; i < std::size(counted_ops); ++i) {
        if (std::strcmp(counted_ops[i], op) == 0) {
            return counts.of[i];
        }
    }
    std::abort();
}

// Waits in a read of a pipe, as a call waits on a slow device, while a
// child process sends `signal_number` to us and then ends the wait. false
// with errno EINTR when the signal cut the wait short instead of its handler
// letting it go on.
bool slow_wait_interrupted_by(int signal_number) {
    int ends[2];
    if (pipe(ends) != 0) {
        std::abort();
    }
    const pid_t us = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::abort();
    }
    if (child == 0) {
        // Once we are asleep, which is in that read: nothing else sleeps in
        // between. The state is the third field of /proc/PID/stat.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(us));
        for (;;) {
            char stat[512] = "";
            FILE* in = std::fopen(path, "r");
            if (in == nullptr) {
                _exit(1);
            }
            const size_t got = std::fread(stat, 1, sizeof stat - 1, in);
            std::fclose(in);
            stat[got] = '\0';
            const char* state = std::strrchr(stat, ')');
            if (state != nullptr && state[1] == ' ' && state[2] == 'S') {
                break;
            }
            sched_yield();
        }
        kill(us, signal_number);
        _exit(write(ends[1], "x", 1) == 1 ? 0 : 1);
    }
    char byte = 0;
    const ssize_t got = read(ends[0], &byte, 1);
    const int error = errno;
    waitpid(child, nullptr, 0);
    static const auto real_close = next_definition<close_function>("close");
    real_close(ends[0]);
    real_close(ends[1]);
    errno = error;
    return got == 1;
}

// Counts a call of `op` on the book, and raises the planned signal when it
// is the planned call; false with errno set when the call must fail.
bool count_call(const char* op) {
    const long made = ++calls_of(op);
    struct raise_plan {
        char op[16] = "";
        long at = 0;
        int signal_number = 0;
        char kind[16] = "";
    };
    static raise_plan plans[4];
    static const std::size_t planned = [] {
        const char* wanted = std::getenv("BOOKLEARN_RAISE");
        std::size_t count = 0;
        for (; wanted != nullptr && count < std::size(plans); ++count) {
            raise_plan& p = plans[count];
            if (std::sscanf(wanted, "%15s %ld %d %15[^,]", p.op, &p.at, &p.signal_number, p.kind) <
                3) {
                break;
            }
            wanted = std::strchr(wanted, ',');
            wanted = wanted != nullptr ? wanted + 1 : nullptr;
        }
        return count;
    }();
    for (std::size_t i = 0; i < planned; ++i) {
        const raise_plan& p = plans[i];
        if (made != p.at || std::strcmp(p.op, op) != 0) {
            continue;
        }
        if (std::strcmp(p.kind, "slow") == 0) {
            return slow_wait_interrupted_by(p.signal_number);
        }
        kill(getpid(), p.signal_number);
    }
    return true;
}

// The wait BOOKLEARN_SLOW asks for before a call.
void wait_as_slow_device() {
    static const long microseconds = [] {
        const char* wanted = std::getenv("BOOKLEARN_SLOW");
        return wanted != nullptr ? std::atol(wanted) : 0L;
    }();
    if (microseconds > 0) {
        timespec wait{microseconds / 1'000'000, microseconds % 1'000'000 * 1000};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
}

// Set once the pread that BOOKLEARN_NO_MEMORY_AFTER names is made.
bool memory_gone = false;

void note_pread_for_memory(long made) {
    static const long after = [] {
        const char* wanted = std::getenv("BOOKLEARN_NO_MEMORY_AFTER");
        return wanted != nullptr ? std::atol(wanted) : 0L;
    }();
    memory_gone = memory_gone || (after > 0 && made >= after);
}

// Cuts the book short where BOOKLEARN_CUT asks for it at this call of `op`.
void cut_before(const char* op, int fd) {
    static long calls = 0;
    char wanted[16] = "";
    long cut_at = 0;
    long long cut_to = 0;
    const char* cut = std::getenv("BOOKLEARN_CUT");
    if (cut == nullptr || std::sscanf(cut, "%15s %ld %lld", wanted, &cut_at, &cut_to) != 3 ||
        std::strcmp(wanted, op) != 0 || ++calls != cut_at) {
        return;
    }
    // Through a descriptor of its own, as the book may be open for reading
    // only.
    static const auto real_open = next_definition<open_function>("open");
    static const auto real_close = next_definition<close_function>("close");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int writer = real_open(path, O_WRONLY);
    if (writer < 0 || ftruncate(writer, static_cast<off_t>(cut_to)) != 0) {
        std::abort();
    }
    real_close(writer);
}

void log_write(const void* data, size_t size, off_t offset) {
    const char* path = std::getenv("BOOKLEARN_WRITE_LOG");
    if (path == nullptr) {
        return;
    }
    static const auto real_open = next_definition<open_function>("open");
    static const auto real_close = next_definition<close_function>("close");
    const int log = real_open(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (log < 0) {
        return;
    }
    char line[64 + 2 * 8192];
    int length = std::snprintf(line, 64, "%lld ", static_cast<long long>(offset));
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size && i < 8192; ++i) {
        length += std::snprintf(line + length, 3, "%02x", bytes[i]);
    }
    line[length++] = '\n';
    if (write(log, line, static_cast<size_t>(length)) != length) {
        std::abort();
    }
    real_close(log);
}

void exit_on_bus_error(int) {
    _exit(std::atoi(std::getenv("BOOKLEARN_BUS_EXIT")));
}

__attribute__((constructor)) void install_bus_action() {
    if (std::getenv("BOOKLEARN_BUS_EXIT") != nullptr) {
        signal(SIGBUS, exit_on_bus_error);
    }
}

}  // namespace

extern "C" {}  // extern "C"

namespace {

using openat_function = int (*)(int, const char*, int, ...);

// Every open the program makes, however it makes it: refuses the null device
// where asked, and notes the book's descriptors.
int open_from(int folder, const char* path, int flags, mode_t mode) {
    static const auto real = next_definition<openat_function>("openat");
    const char* no_null = std::getenv("BOOKLEARN_NO_NULL_DEVICE");
    if (no_null != nullptr && *no_null == '1' && std::strcmp(path, "/dev/null") == 0) {
        ++calls_of("null");
        errno = ENOENT;
        return -1;
    }
    const char* name = std::strrchr(path, '/');
    const bool by_its_name = std::strcmp(name ? name + 1 : path, "booknewformat358.bin") == 0;
    if (by_its_name) {
        count_call("open");
    }
    const int fd = real(folder, path, flags, mode);
    if (fd < 0) {
        return fd;
    }
    char again[64];
    std::snprintf(again, sizeof again, "/proc/self/fd/%d", looked_at_fd);
    if (by_its_name) {
        ((flags & O_PATH) != 0 ? looked_at_fd : book_fd) = fd;
    } else if (looked_at_fd >= 0 && std::strcmp(path, again) == 0) {
        book_fd = fd;
    }
    return fd;
}

// The mode, where the flags say one was given.
mode_t mode_given(int flags, va_list rest) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t)
                                                                      : mode_t{0};
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_given(flags, rest);
    va_end(rest);
    return open_from(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_given(flags, rest);
    va_end(rest);
    return open_from(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_given(flags, rest);
    va_end(rest);
    return open_from(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_given(flags, rest);
    va_end(rest);
    return open_from(folder, path, flags, mode);
}

// What _FORTIFY_SOURCE makes of an open whose flags the compiler cannot see:
// they never ask for a mode.
int __open_2(const char* path, int flags) {
    return open_from(AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return open_from(AT_FDCWD, path, flags, 0);
}

int __openat_2(int folder, const char* path, int flags) {
    return open_from(folder, path, flags, 0);
}

int __openat64_2(int folder, const char* path, int flags) {
    return open_from(folder, path, flags, 0);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
    static const auto real = next_definition<mmap_function>("mmap");
    if (fd >= 0 && fd == book_fd) {
        count_call("mmap");
        cut_before("mmap", fd);
        const char* refuse = std::getenv("BOOKLEARN_REFUSE_MAPPING");
        if ((refuse != nullptr && *refuse == '1') || !allow("mmap")) {
            errno = ENODEV;
            return MAP_FAILED;
        }
    }
    void* mapped = real(address, size, protection, flags, fd, offset);
    const char* bad = std::getenv("BOOKLEARN_BAD_PAGE");
    if (bad == nullptr && (protection & PROT_WRITE) != 0) {
        bad = std::getenv("BOOKLEARN_BAD_STORE_PAGE");
    }
    if (fd >= 0 && fd == book_fd && mapped != MAP_FAILED && bad != nullptr) {
        // A page of nothing in the bad page's place: any access to it faults
        // as one the device could not read.
        const off_t page = std::atol(bad);
        if (page >= offset && page < offset + static_cast<off_t>(size)) {
            const int nothing = static_cast<int>(syscall(SYS_memfd_create, "bad page", 0));
            if (nothing < 0 || real(static_cast<char*>(mapped) + (page - offset), 4096, protection,
                                    MAP_SHARED | MAP_FIXED, nothing, 0) == MAP_FAILED) {
                std::abort();
            }
            static const auto real_close = next_definition<close_function>("close");
            real_close(nothing);
        }
    }
    return mapped;
}

int madvise(void* address, size_t size, int advice) {
    static const auto real = next_definition<madvise_function>("madvise");
    static long calls = 0;
    const int result = real(address, size, advice);
    long at = 0;
    char kind[16] = "";
    const char* wanted = std::getenv("BOOKLEARN_SIGNAL");
    if (advice != MADV_POPULATE_READ || wanted == nullptr ||
        std::sscanf(wanted, "%ld %15s", &at, kind) != 2 || ++calls != at) {
        return result;
    }
    if (std::strcmp(kind, "kill") == 0) {
        kill(getpid(), SIGBUS);
        return result;
    }
    siginfo_t info{};
    info.si_signo = SIGBUS;
    info.si_code = std::strcmp(kind, "queued") == 0 ? int{SI_QUEUE} : int{BUS_ADRERR};
    static char elsewhere = 0;
    info.si_addr = std::strcmp(kind, "queued") == 0 ? address : &elsewhere;
    syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGBUS, &info);
    return result;
}

int fstat(int fd, struct stat* status) {
    static const auto real = next_definition<fstat_function>("fstat");
    if (fd == book_fd && (!count_call("fstat") || !allow("fstat"))) {
        return -1;
    }
    return real(fd, status);
}

int fstatvfs(int fd, struct statvfs* about) {
    static const auto real = next_definition<fstatvfs_function>("fstatvfs");
    const int result = real(fd, about);
    const char* root_only = std::getenv("BOOKLEARN_ROOT_SPACE_ONLY");
    if (result == 0 && fd == book_fd && root_only != nullptr && *root_only == '1') {
        about->f_bavail = 0;
        about->f_bfree = std::max<fsblkcnt_t>(about->f_bfree, 1000);
    }
    return result;
}

int fcntl(int fd, int command, ...) {
    static const auto real = next_definition<fcntl_function>("fcntl");
    va_list rest;
    va_start(rest, command);
    // Every command the program uses takes an int or nothing.
    const int argument = va_arg(rest, int);
    va_end(rest);
    if (fd == book_fd && !allow("fcntl")) {
        return -1;
    }
    const int result = real(fd, command, argument);
    if (fd == book_fd && result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) {
        book_fd = result;  // the book, moved above the standard descriptors
        ++calls_of("moved");
    }
    return result;
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    static const auto real = next_definition<pread_function>("pread");
    if (fd != book_fd) {
        return real(fd, data, size, offset);
    }
    cut_before("pread", fd);
    if (!count_call("pread") || !allow("pread", size)) {
        return -1;
    }
    if (const char* bad = std::getenv("BOOKLEARN_BAD_READ"); bad != nullptr) {
        const off_t at = std::atoll(bad);
        if (offset <= at && at < offset + static_cast<off_t>(size)) {
            errno = EIO;
            return -1;
        }
    }
    wait_as_slow_device();
    const ssize_t result = real(fd, data, size, offset);
    note_pread_for_memory(calls_of("pread"));
    return result;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static const auto real = next_definition<pwrite_function>("pwrite");
    if (fd == book_fd) {
        count_call("pwrite");
        cut_before("pwrite", fd);
        if (!allow("pwrite", size)) {
            return -1;
        }
        log_write(data, size, offset);
        wait_as_slow_device();
    }
    return real(fd, data, size, offset);
}

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next_definition<write_function>("write");
    if (fd > 2) {
        wait_as_slow_device();
    }
    if (fd == 2) {
        static const long failing = [] {
            const char* wanted = std::getenv("BOOKLEARN_STDERR_FAILS");
            return wanted != nullptr ? std::atol(wanted) : 0L;
        }();
        if (++calls_of("stderr") == failing) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, data, size);
}

// Through glibc's own, which never calls back here.
extern "C" void* __libc_malloc(size_t size);

void* malloc(size_t size) {
    if (memory_gone) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

pid_t tcgetpgrp(int fd) {
    static const auto real = next_definition<tcgetpgrp_function>("tcgetpgrp");
    static long looks = 0;
    const pid_t foreground = real(fd);
    const char* wanted = std::getenv("BOOKLEARN_BACKGROUND_AT_LOOK");
    if (wanted != nullptr && ++looks == std::atol(wanted) && tcsetpgrp(fd, getsid(0)) != 0) {
        std::abort();
    }
    return foreground;
}

int close(int fd) {
    static const auto real = next_definition<close_function>("close");
    if (fd == looked_at_fd) {
        looked_at_fd = -1;
    }
    if (fd != book_fd) {
        return real(fd);
    }
    count_call("close");
    book_fd = -1;
    const int result = real(fd);
    return allow("close") ? result : -1;
}

}  // extern "C"
