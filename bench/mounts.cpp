/*
 * Builds and takes down the file systems the benchmarks run on. mount_bench_fs forks the bench_fs
 * server with its standard error going to a log beside the mountpoint, then polls until the mount
 * is up, and counts_of reads the four counters that server keeps in a file beside the mountpoint.
 * make_slow_disk stacks a sparse image served by bench_fs at a rate, a loop device over the FUSE
 * file and ext4 on it. Each piece is recorded in the slow_disk as soon as it exists, so its
 * destructor and fuse_disk's take down only what was made. Failures come back as a reason string,
 * never as an exit.
 */
#include "mounts.h"

#include "bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The f_type statfs reports for a FUSE mount, the same value file_system_name names "fuse".
constexpr long fuse_magic = 0x65735546;

bool is_fuse_mount(const fs::path& at) {
    struct statfs about {};
    return statfs(at.c_str(), &about) == 0 && about.f_type == fuse_magic;
}

bool quietly(const std::string& command) {
    // Run through the shell with all output discarded; true only for a zero exit status.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

fuse_disk::~fuse_disk() {
    // server is -1 when fork failed or the server was already reaped. bench_fs runs until
    // terminated, so SIGTERM ends it and waitpid reaps it.
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

std::string mount_bench_fs(fuse_disk& disk, const fs::path& backing, const fs::path& mountpoint,
                           double rate, bool direct) {
    const std::string binary = BENCH_FS_BINARY;
    // Empty when the build found no libfuse3, as the message says.
    if (binary.empty()) {
        return "bench_fs was not built: libfuse3 was not found";
    }
    if (!fs::exists("/dev/fuse")) {
        return "no /dev/fuse here";
    }
    // Without root, mounting needs the fusermount3 helper.
    if (geteuid() != 0 && !quietly("command -v fusermount3")) {
        return "neither root nor fusermount3, so no FUSE mount";
    }
    fs::create_directories(mountpoint);
    disk.mountpoint = mountpoint;
    disk.file = mountpoint / "book.bin";
    // Beside the mountpoint, not in it, as the mount covers its inside: for dir/fuse these are
    // dir/fuse.counts and dir/fuse.log.
    disk.counts = mountpoint.parent_path() / (mountpoint.filename().string() + ".counts");
    const fs::path log = mountpoint.parent_path() / (mountpoint.filename().string() + ".log");
    // std::to_string writes six decimals, e.g. "1048576.000000", which bench_fs reads back with
    // atof.
    const std::string rate_text = std::to_string(rate);
    disk.server = fork();
    if (disk.server == 0) {
        if (std::freopen(log.c_str(), "w", stderr) == nullptr) {
            _exit(126);
        }
        execl(binary.c_str(), binary.c_str(), backing.c_str(), mountpoint.c_str(),
              disk.counts.c_str(), rate_text.c_str(), direct ? "1" : "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (disk.server < 0) {
        return "cannot start bench_fs";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polled every 20 ms until statfs reports FUSE at the mountpoint and book.bin shows. A server
    // that exited is reaped and set to -1, so the destructor does not signal it, and its log is
    // returned; after 10 s the server is left running for the destructor to stop.
    while (!is_fuse_mount(mountpoint) || !fs::exists(disk.file)) {
        int status = 0;
        if (waitpid(disk.server, &status, WNOHANG) == disk.server) {
            disk.server = -1;
            return "the FUSE mount failed: " + file_text(log);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return "the FUSE mount did not come up in 10 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

request_counts counts_of(const fuse_disk& disk) {
    std::uint64_t numbers[4] = {};
    const int fd = open(disk.counts.c_str(), O_RDONLY);
    // Four raw 64-bit numbers, in the server's order: reads, writes, bytes read, bytes written.
    // Any short read, such as before the server has sized the file to 32 bytes, gives all -1.
    const bool read_all = fd >= 0 && pread(fd, numbers, sizeof numbers, 0) == sizeof numbers;
    if (fd >= 0) {
        close(fd);
    }
    if (!read_all) {
        return {-1, -1, -1, -1};
    }
    return {static_cast<std::int64_t>(numbers[0]), static_cast<std::int64_t>(numbers[1]),
            static_cast<std::int64_t>(numbers[2]), static_cast<std::int64_t>(numbers[3])};
}

slow_disk::~slow_disk() {
    // Runs before the members are destroyed: the ext4 is unmounted and the loop device detached
    // first, and only then does `under` stop the FUSE server.
    if (!mountpoint.empty()) {
        (void)quietly("umount " + mountpoint.string());
    }
    if (!device.empty()) {
        (void)quietly("losetup -d " + device);
    }
}

std::string make_slow_disk(slow_disk& disk, const fs::path& dir, std::int64_t bytes, double rate) {
    if (geteuid() != 0) {
        return "not root, so no loop device";
    }
    if (!quietly("command -v losetup") || !quietly("command -v mkfs.ext4")) {
        return "losetup or mkfs.ext4 is missing";
    }
    const fs::path image = dir / "slow_disk.image";
    {
        std::ofstream(image).close();
        // Sparse, and whole MiB, so that the loop device takes all of it.
        const std::int64_t mib = std::int64_t{1} << 20;
        // Rounded up to whole MiB: 1,500,000 bytes becomes 2 MiB, 2,097,152 bytes.
        fs::resize_file(image, static_cast<std::uintmax_t>((bytes + mib - 1) / mib * mib));
    }
    // direct is true so the kernel caches nothing of the FUSE file, and each read through the loop
    // device reaches the rate-limited server.
    if (std::string why = mount_bench_fs(disk.under, image, dir / "slow_fuse", rate, true);
        !why.empty()) {
        return why;
    }
    FILE* attach =
        popen(("losetup -f --show " + disk.under.file.string() + " 2>/dev/null").c_str(), "r");
    if (attach == nullptr) {
        return "cannot run losetup";
    }
    char line[256] = {};
    const bool said = std::fgets(line, sizeof line, attach) != nullptr;
    const int status = pclose(attach);
    std::string device = said ? line : "";
    if (!device.empty() && device.back() == '\n') {
        device.pop_back();
    }
    // Only a name under /dev/loop is kept, so the destructor never detaches anything else.
    if (device.rfind("/dev/loop", 0) == 0) {
        disk.device = device;  // attached, so detached when dropped, whatever follows
    }
    if (status != 0 || disk.device.empty()) {
        return "losetup could not attach a loop device";
    }
    const fs::path at = dir / "disk";
    fs::create_directories(at);
    // The lazy options leave the inode tables and journal for later, so mkfs writes little through
    // the slow FUSE file.
    if (!quietly("mkfs.ext4 -q -F -E lazy_itable_init=1,lazy_journal_init=1 " + device)) {
        return "mkfs.ext4 failed on " + device;
    }
    if (!quietly("mount -t ext4 " + device + " " + at.string())) {
        return "cannot mount the ext4 on " + device;
    }
    // Set only once the mount succeeds, so the destructor unmounts only a mounted disk.
    disk.mountpoint = at;
    return {};
}

std::string mount_fuse_books(fuse_books& books, const fs::path& dir, std::int64_t records) {
    books.master = dir / "fuse_master.bin";
    books.updated = dir / "fuse_updated.bin";
    books.backing = dir / "fuse_backing.bin";
    make_book(books.master, records);
    fs::copy_file(books.master, books.updated, fs::copy_options::overwrite_existing);
    // updated is the master after one library pass through mapped views; backing stays an
    // untouched master copy, served with no rate limit and with kernel caching allowed.
    library_pass(books.updated, true);
    fs::copy_file(books.master, books.backing, fs::copy_options::overwrite_existing);
    return mount_bench_fs(books.disk, books.backing, dir / "fuse", 0, false);
}
