// failing_fs BACKING BAD_OFFSET MOUNTPOINT [fuse options]: a file system of
// one file, /book.bin, whose bytes are those of BACKING, except that every
// read that covers byte BAD_OFFSET fails with EIO, as on a device with a bad
// sector. Writes go through. For the tests of what a read error does to a
// pass; runs in the foreground until unmounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "one_file_fs.h"

namespace {

off_t bad_offset = 0;

int open_file(const char* path, fuse_file_info*) {
    return std::strcmp(path, file_name) == 0 ? 0 : -ENOENT;
}

int read_file(const char*, char* bytes, size_t size, off_t offset, fuse_file_info*) {
    if (offset <= bad_offset && bad_offset < offset + static_cast<off_t>(size)) {
        return -EIO;
    }
    const ssize_t count = pread(backing, bytes, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int write_file(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info*) {
    const ssize_t count = pwrite(backing, bytes, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    backing = open(argv[1], O_RDWR);
    bad_offset = std::atoll(argv[2]);
    if (backing < 0) {
        return 1;
    }
    fuse_operations operations{};
    operations.open = open_file;
    operations.read = read_file;
    operations.write = write_file;
    return serve_one_file(argv[0], argv[3], argv + 4, argc - 4, operations);
}
