// bench_fs BACKING MOUNTPOINT COUNTS RATE DIRECT [fuse options]: a file
// system of one file, /book.bin, whose bytes are those of BACKING, for the
// benchmark. It counts the read and write requests it serves in COUNTS (four
// 64-bit numbers: reads, writes, bytes read, bytes written), so that a run
// can tell what reached the file system. With RATE (bytes a second, 0 for
// none) it serves reads no faster than a device of that rate, one at a time:
// a slow disk, with ext4 on a loop device over it. DIRECT 1 keeps the
// kernel from caching the file, as a device does not cache for its reader.
// Runs in the foreground until unmounted or terminated.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "one_file_fs.h"

namespace {

double rate = 0;  // bytes a second; 0: as fast as the backing file
bool direct = false;
volatile std::uint64_t* counts = nullptr;  // reads, writes, bytes read, bytes written
std::int64_t device_free_at = 0;           // ns on the monotonic clock

std::int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A device serves one request after another at its rate: a request waits
// for the one before it, then for its own bytes.
void wait_for_device(std::size_t size) {
    if (rate <= 0) {
        return;
    }
    device_free_at = std::max(device_free_at, now_ns()) +
                     static_cast<std::int64_t>(static_cast<double>(size) * 1e9 / rate);
    const timespec until{static_cast<time_t>(device_free_at / 1'000'000'000),
                         static_cast<long>(device_free_at % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

int open_file(const char* path, fuse_file_info* info) {
    if (std::strcmp(path, file_name) != 0) {
        return -ENOENT;
    }
    info->direct_io = direct ? 1 : 0;
    info->keep_cache = 0;  // each open starts with nothing cached: the bench copies in behind us
    return 0;
}

int read_file(const char*, char* bytes, size_t size, off_t offset, fuse_file_info*) {
    counts[0] = counts[0] + 1;
    wait_for_device(size);
    const ssize_t count = pread(backing, bytes, size, offset);
    if (count < 0) {
        return -errno;
    }
    counts[2] = counts[2] + static_cast<std::uint64_t>(count);
    return static_cast<int>(count);
}

int write_file(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info*) {
    counts[1] = counts[1] + 1;
    const ssize_t count = pwrite(backing, bytes, size, offset);
    if (count < 0) {
        return -errno;
    }
    counts[3] = counts[3] + static_cast<std::uint64_t>(count);
    return static_cast<int>(count);
}

int sync_file(const char*, int, fuse_file_info*) {
    return fdatasync(backing) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        return 2;
    }
    backing = open(argv[1], O_RDWR);
    const int counts_fd = open(argv[3], O_RDWR | O_CREAT | O_TRUNC, 0600);
    rate = std::atof(argv[4]);
    direct = std::atoi(argv[5]) != 0;
    if (backing < 0 || counts_fd < 0 || ftruncate(counts_fd, 4 * sizeof(std::uint64_t)) != 0) {
        return 1;
    }
    void* shared =
        mmap(nullptr, 4 * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, counts_fd, 0);
    if (shared == MAP_FAILED) {
        return 1;
    }
    counts = static_cast<volatile std::uint64_t*>(shared);
    // Sleeps end when asked, not up to 50 us later; and where allowed, the
    // server runs before ordinary work, as a device does not wait for a
    // busy processor. It sleeps most of the time, so it starves no one.
    (void)prctl(PR_SET_TIMERSLACK, 1);
    sched_param priority{};
    priority.sched_priority = 1;
    (void)sched_setscheduler(0, SCHED_FIFO, &priority);
    fuse_operations operations{};
    operations.open = open_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.fsync = sync_file;
    return serve_one_file(argv[0], argv[2], argv + 6, argc - 6, operations);
}
