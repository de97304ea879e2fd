#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "book/book_view.h"

namespace {

int descriptor(const book_file& file) {
    return static_cast<int>(file.handle);
}

// Refused by the system for `error`: where it says nothing is there or it
// is a folder, the outcome says so.
open_outcome cannot_open(int error) {
    const open_result result = error == ENOENT || error == ENOTDIR ? open_result::missing
                               : error == EISDIR                   ? open_result::directory
                                                                   : open_result::refused;
    return {result, {}, std::strerror(error)};
}

open_outcome not_regular(std::string reason = not_a_regular_file) {
    return {open_result::not_regular_file, {}, std::move(reason)};
}

book_failure call_failed(std::int64_t offset = 0) {
    book_failure failure{failure_kind::call_failed, std::strerror(errno), offset};
    failure.no_space = errno == ENOSPC || errno == EDQUOT;
    return failure;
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
    return error == ENXIO || error == ENODEV;
}

// Above the standard descriptors, even where no null device could be put on
// a closed one: output meant for them must never land in the book.
int above_standard_streams(int fd) {
    if (fd > 2) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// The checks on a descriptor opened for I/O; then blocking again.
open_outcome checked(int fd, std::uint64_t device, std::uint64_t inode) {
    struct stat status {};
    open_outcome refused = not_regular();
    if (fstat(fd, &status) != 0) {
        // What cannot be checked is refused like what is not regular.
        refused.reason = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        refused = cannot_open(EISDIR);
    } else if (status.st_dev != device || status.st_ino != inode) {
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

looked_at_path look_at_path(const char* path) {
    looked_at_path looked;
    book_look& look = looked.look;
    look.path = path;
    // Whether the name is a link, for an open by name after.
    struct stat named {};
    look.link = lstat(path, &named) != 0 || S_ISLNK(named.st_mode);
    // A look that opens nothing for I/O: a FIFO's waiting peer is not
    // released, and a device's driver is not called.
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        looked.refused = cannot_open(errno);
        return looked;
    }
    look.handle = fd;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        looked.refused = not_regular(std::strerror(errno));
    } else if (S_ISDIR(status.st_mode)) {
        looked.refused = cannot_open(EISDIR);
    } else if (!S_ISREG(status.st_mode) || is_kernel_file_system(fd)) {
        looked.refused = not_regular();
    }
    look.device = static_cast<std::uint64_t>(status.st_dev);
    look.inode = static_cast<std::uint64_t>(status.st_ino);
    return looked;
}

open_outcome open_looked_at(book_look look, book_access access) {
    const int mode =
        (access == book_access::read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // The same file again, now for I/O. Where /proc is missing, by its name:
    // not through a link where the name was none at the look, and checked
    // after to be the file looked at.
    const std::string same_file = "/proc/self/fd/" + std::to_string(look.handle);
    const std::uint64_t device = look.device;
    const std::uint64_t inode = look.inode;
    int fd = open(same_file.c_str(), mode);
    if (fd < 0 && errno == ENOENT) {
        fd = open(look.path.c_str(), look.link ? mode : mode | O_NOFOLLOW);
    }
    const int error = errno;
    look = {};  // its descriptor closed: the file is open, or will not be
    if (fd < 0) {
        return refused_for_its_kind(error) || error == ELOOP ? not_regular() : cannot_open(error);
    }
    fd = above_standard_streams(fd);
    if (fd < 0) {
        return cannot_open(errno);
    }
    return checked(fd, device, inode);
}

book_result<std::int64_t> file_size(const book_file& file) {
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        return {-1, call_failed()};
    }
    return {static_cast<std::int64_t>(status.st_size), std::nullopt};
}

book_result<std::int64_t> read_at(const book_file& file, std::int64_t offset, char* bytes,
                                  std::int64_t size) {
    const auto count = pread(descriptor(file), bytes, static_cast<std::size_t>(size), offset);
    if (count < 0) {
        return {-1, call_failed(offset)};
    }
    return {count, std::nullopt};
}

book_result<std::int64_t> write_at(const book_file& file, std::int64_t offset, const char* bytes,
                                   std::int64_t size) {
    const auto count = pwrite(descriptor(file), bytes, static_cast<std::size_t>(size), offset);
    if (count < 0) {
        return {-1, call_failed(offset)};
    }
    return {count, std::nullopt};
}

std::optional<book_failure> close_handle(std::intptr_t handle) {
    if (close(static_cast<int>(handle)) != 0) {
        return call_failed();
    }
    return std::nullopt;
}

bool on_local_storage(const book_file& file) {
    struct statfs about {};
    if (fstatfs(descriptor(file), &about) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(about.f_type)) {
        case 0xef53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683e:  // btrfs
        case 0x01021994:  // tmpfs
        case 0x858458f6:  // ramfs
        case 0xf2f52010:  // f2fs
        case 0x794c7630:  // overlayfs
        case 0xca451a4e:  // bcachefs
        case 0x2fc12fc1:  // zfs
        case 0x3153464a:  // jfs
        case 0x52654973:  // reiserfs
        case 0x3434:      // nilfs2
        case 0x4d44:      // vfat, msdos
        case 0x2011bab0:  // exfat
        case 0x7366746e:  // ntfs3
        case 0x482b:      // hfsplus
            return true;
        default:
            // FUSE, NFS, SMB, 9p, cluster file systems and all else: a
            // mapped page goes back whole, over other clients' writes.
            return false;
    }
}

namespace {

struct sigaction before_ours {};
struct sigaction ours {};

// A fault the kernel made on an access inside a book's window: zero memory
// of our own takes the window's place, so the access ends without touching
// the file, and the book's cell keeps the first one. Any other SIGBUS (kill,
// sigqueue, a fault elsewhere) gets the action that was there before ours,
// and ours is back for the next.
void on_bus_error(int signal, siginfo_t* info, void*) {
    if (info->si_code > 0 && take_fault(info->si_addr, false)) {
        return;
    }
    const int error = errno;
    sigaction(signal, &before_ours, nullptr);
    raise(signal);
    sigaction(signal, &ours, nullptr);
    errno = error;
}

}  // namespace

bool catching_faults() {
    static const bool installed = [] {
        ours.sa_sigaction = on_bus_error;
        // SA_NODEFER: the signal raised again reaches the action before ours
        // at once, inside this handler.
        ours.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&ours.sa_mask);
        // A fault that comes while SIGBUS is blocked, as whoever started us
        // may have left it, ends the process without a word.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        return sigaction(SIGBUS, &ours, &before_ours) == 0 &&
               sigprocmask(SIG_UNBLOCK, &bus, nullptr) == 0;
    }();
    return installed;
}

bool replace_window(book_view& view) {
    for (char* mapped : {view.base, view.stores}) {
        if (mmap(mapped, static_cast<std::size_t>(view.length), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
            return false;
        }
    }
    view.replaced = true;
    return true;
}

std::int64_t view_granularity() {
    static const std::int64_t page = sysconf(_SC_PAGESIZE);
    return page;
}

bool map_window(const book_file& file, book_view& view, std::int64_t offset, std::int64_t length) {
    // Two mappings of the same bytes: pages read through one that allows no
    // stores are never made writable, and the other is made writable a
    // stretch of changed pages at a time, each in one call.
    const auto size = static_cast<std::size_t>(length);
    void* reads = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor(file), offset);
    if (reads == MAP_FAILED) {
        return false;
    }
    void* stores =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor(file), offset);
    if (stores == MAP_FAILED) {
        (void)munmap(reads, size);
        return false;
    }
    view.stores = static_cast<char*>(stores);
    view.base = static_cast<char*>(reads);
    // The next window is asked for now, to be read from the disk while this
    // one is graded: a book read in cold then comes at the disk's pace, not
    // a window's read and then its pass in turn. Advice only; for a book in
    // the page cache it costs a look-up.
    (void)posix_fadvise(descriptor(file), offset + length, length, POSIX_FADV_WILLNEED);
    return true;
}

void ready_window(const book_view& view) {
    // Advice only: where it fails (an old kernel, no large pages, a page
    // that cannot be had), the reads fault as they would have. Large pages
    // asked for first make a book read in cold come in 2 MiB blocks, not a
    // page at a time, whatever the state of memory.
    const auto size = static_cast<std::size_t>(view.length);
    (void)madvise(view.base, size, MADV_HUGEPAGE);
    (void)madvise(view.stores, size, MADV_HUGEPAGE);
    (void)madvise(view.base, size, MADV_POPULATE_READ);
}

void ready_stores(const book_view& view, char* at, std::int64_t length) {
    // Whole pages of the system's; advice only, as above. Each page made
    // writable in this one call, where each would otherwise take a fault of
    // its own at its first store.
    const auto page = static_cast<std::uintptr_t>(view_granularity());
    const auto begin = reinterpret_cast<std::uintptr_t>(at) / page * page;
    const auto end = std::min(reinterpret_cast<std::uintptr_t>(at + length),
                              reinterpret_cast<std::uintptr_t>(view.stores + view.length));
    if (end > begin) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
}

std::optional<book_failure> unmap_window(book_view& view) {
    char* base = view.base;
    if (base == nullptr) {
        return std::nullopt;
    }
    // Out of the handler's sight first. Unmapping loses nothing: every
    // store is in the system's copy of the file already.
    view.base = nullptr;
    const auto size = static_cast<std::size_t>(view.length);
    const bool reads_gone = munmap(base, size) == 0;
    const bool stores_gone = munmap(view.stores, size) == 0;
    view.stores = nullptr;
    if (!reads_gone || !stores_gone) {
        return call_failed(view.offset);
    }
    return std::nullopt;
}

std::optional<book_failure> release_view(book_view&) {
    return std::nullopt;
}

bool no_space_left(const book_file& file) {
    struct statvfs about {};
    if (fstatvfs(descriptor(file), &about) != 0) {
        return false;
    }
    // None left to ordinary users, root or not: a fault on a full file
    // system is for lack of space even for root, as some keep blocks back
    // from root too yet count them free (ext4).
    return about.f_bavail == 0;
}
