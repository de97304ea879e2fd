// File systems the benchmark builds for itself: its own FUSE file system of
// one file (bench_fs), and a slow disk made of it, ext4 on a loop device over
// a bench_fs file that serves reads at a set rate. Each is taken down when
// its owner goes; each says why when it cannot be had here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

// bench_fs mounted over a backing file; the server stopped and the mount gone
// when dropped.
struct fuse_disk {
    pid_t server = -1;
    std::filesystem::path mountpoint;
    std::filesystem::path file;    // the one file, mountpoint/book.bin
    std::filesystem::path counts;  // where the server counts its requests

    fuse_disk() = default;
    fuse_disk(const fuse_disk&) = delete;
    fuse_disk& operator=(const fuse_disk&) = delete;
    ~fuse_disk();
};

// Mounts bench_fs at `mountpoint` (made if missing) over `backing`, serving
// reads at `rate` bytes a second (0: no limit), uncached by the kernel when
// `direct`. Empty when mounted, else why not.
std::string mount_bench_fs(fuse_disk& disk, const std::filesystem::path& backing,
                           const std::filesystem::path& mountpoint, double rate, bool direct);

// A book of `records` for a first pass (master) and the same updated by the
// pass (updated), in `dir`; and bench_fs mounted at dir/fuse over a third
// file, for a copy of either. Empty when mounted, else why not.
struct fuse_books {
    std::filesystem::path master;
    std::filesystem::path updated;
    std::filesystem::path backing;
    fuse_disk disk;
};
std::string mount_fuse_books(fuse_books& books, const std::filesystem::path& dir,
                             std::int64_t records);

// What the server has served since it was mounted.
struct request_counts {
    std::int64_t reads = 0;
    std::int64_t writes = 0;
    std::int64_t bytes_read = 0;
    std::int64_t bytes_written = 0;
};
request_counts counts_of(const fuse_disk& disk);

// ext4 on a loop device over a bench_fs file; unmounted and detached, then
// the FUSE mount taken down, when dropped.
struct slow_disk {
    fuse_disk under;
    std::string device;                // /dev/loopN, once attached
    std::filesystem::path mountpoint;  // where the ext4 is mounted, once it is

    slow_disk() = default;
    slow_disk(const slow_disk&) = delete;
    slow_disk& operator=(const slow_disk&) = delete;
    ~slow_disk();
};

// A slow disk of `bytes` in `dir` whose reads come at `rate` bytes a second,
// mounted at dir/disk. Needs root, /dev/fuse, losetup and mkfs.ext4. Empty
// when made, else why not.
std::string make_slow_disk(slow_disk& disk, const std::filesystem::path& dir, std::int64_t bytes,
                           double rate);
