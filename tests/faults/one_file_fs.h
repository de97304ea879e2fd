// What the tests' and the bench's FUSE file systems share: one file,
// /book.bin, in the root, whose bytes are those of a backing file.
#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 31
#endif
#include <fuse.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

// The backing file, opened by main before the file system starts.
inline int backing = -1;
inline constexpr const char* file_name = "/book.bin";

inline int get_attributes(const char* path, struct stat* status, fuse_file_info*) {
    if (std::strcmp(path, "/") == 0) {
        std::memset(status, 0, sizeof *status);
        status->st_mode = S_IFDIR | 0777;
        status->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, file_name) != 0) {
        return -ENOENT;
    }
    if (fstat(backing, status) != 0) {
        return -errno;
    }
    status->st_mode = S_IFREG | 0666;
    return 0;
}

inline int list(const char* path, void* entries, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(entries, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(entries, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(entries, file_name + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// Serves the file system at `mount_point` with `operations` (the root and
// its listing filled in here), in the foreground and on one thread, with
// the fuse options `rest`, until it is unmounted.
inline int serve_one_file(char* program, char* mount_point, char** rest, int rest_count,
                          fuse_operations operations) {
    operations.getattr = get_attributes;
    operations.readdir = list;
    char foreground[] = "-f";
    char single[] = "-s";
    char* fuse_argv[16] = {program, mount_point, foreground, single};
    int fuse_argc = 4;
    for (int i = 0; i < rest_count && fuse_argc < 15; ++i) {
        fuse_argv[fuse_argc++] = rest[i];
    }
    return fuse_main(fuse_argc, fuse_argv, &operations, nullptr);
}
