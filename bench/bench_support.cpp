/*
 * Helpers the benchmarks share: running a program as a child and measuring its time, memory and
 * device reads through /proc and wait4, reading a thread's scheduler times, describing the machine
 * and the storage under a directory, and preparing copies of a book in a chosen page-cache state.
 * start_bench lays out the directory and prints machine() and storage_of() before any figures.
 * fresh_copy sets up the page cache before a run and cache_state_of inspects it. library_pass runs
 * the library's update in this process. Readers of /proc text give -1 or an empty string when a
 * field or file is missing, while steps that cannot go on end the program through fail.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "book/book.h"
#include "book/book_file.h"
#include "booklearn/update.h"
#include "booksample/sample_book.h"

namespace fs = std::filesystem;

// Prints "bench: " and the reason to standard error, then exits with status 1, so callers need no
// error path after it.
void fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

namespace {

// The number after "`name`:" in a /proc status-like text, or -1.
long field_of(const std::string& text, const std::string& name) {
    // Takes the first place "name:" occurs anywhere in the text, and atol skips the whitespace
    // after the colon and stops at the unit: "RssAnon:\t  1234 kB" gives 1234.
    const auto at = text.find(name + ":");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + name.size() + 1);
}

// Samples only once the child runs the program, not the copy of the bench
// it is between fork and exec.
void sample(pid_t pid, const std::string& name, child_result& result) {
    // Before exec, the status file still names the bench itself, so a mismatch records nothing and
    // the peaks can stay -1.
    const std::string status = file_text("/proc/" + std::to_string(pid) + "/status");
    // The kernel keeps at most 15 characters of a command name in the Name field, hence the cut.
    if (status.find("Name:\t" + name.substr(0, 15) + "\n") == std::string::npos) {
        return;
    }
    // The first sample replaces the -1 start; a field that is missing returns -1 and leaves the
    // peak as it was.
    result.peak_anon_kib = std::max(result.peak_anon_kib, field_of(status, "RssAnon"));
    result.peak_file_kib = std::max(result.peak_file_kib, field_of(status, "RssFile"));
}

// A schedstat file begins with nanoseconds on a processor, then nanoseconds runnable on a run
// queue; both become seconds here. wall stays 0, and both stay 0 when the file cannot be read.
timing schedstat_of(const std::string& path) {
    std::ifstream in(path);
    double cpu_ns = 0;
    double queued_ns = 0;
    in >> cpu_ns >> queued_ns;
    timing t;
    t.cpu = cpu_ns * 1e-9;
    t.queued = queued_ns * 1e-9;
    return t;
}

}  // namespace

timing scheduler_times() {
    // schedstat's processor time of a running thread lags by up to a tick.
    timing t = schedstat_of("/proc/thread-self/schedstat");
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    // CLOCK_THREAD_CPUTIME_ID includes the slice now running, so it replaces schedstat's figure;
    // measured() subtracts two of these readings.
    t.cpu = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
    return t;
}

child_result run_child(const fs::path& dir, const std::vector<std::string>& argv,
                       const std::string& input, bool sample_memory) {
    // The input goes into a file that the child opens as its standard input, so the parent feeds
    // no pipe while it waits.
    const fs::path input_path = dir / ".input";
    std::ofstream(input_path) << input;
    // Taken before fork, so seconds includes fork and exec as well as the run.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // In the child: chdir, input on fd 0, /dev/null on fds 1 and 2. Setup failing exits 126 and
    // exec failing exits 127, and _exit leaves the parent's stdio buffers, copied into the child,
    // unflushed.
    if (pid == 0) {
        const int in = open(input_path.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(dir.c_str()) != 0 || in < 0 || null < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0 ||
            dup2(null, 2) < 0) {
            _exit(126);
        }
        std::vector<char*> args;
        for (const auto& arg : argv) {
            // execvp takes non-const pointers; the strings in argv outlive the call, as exec
            // either replaces the process or _exit follows.
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    child_result result;
    if (pid < 0) {
        // fork failed: the default result, with status -1.
        return result;
    }
    // Waited for without reaping first, so that its scheduler times can
    // still be read.
    const std::string name = fs::path(argv[0]).filename().string();
    // Without sample_memory, waitid blocks until the child exits and the loop breaks on its first
    // pass. With WNOHANG, it returns 0 with si_pid still 0 while the child runs, so the child is
    // sampled and polled again 200 us later.
    while (true) {
        siginfo_t info{};
        // WNOWAIT leaves the exited child a zombie, so its /proc directory stays readable for
        // schedstat.
        if (waitid(P_PID, static_cast<id_t>(pid), &info,
                   WEXITED | WNOWAIT | (sample_memory ? WNOHANG : 0)) != 0) {
            return result;
        }
        if (info.si_pid == pid) {
            break;
        }
        sample(pid, name, result);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Read while the child is a zombie; after wait4 reaps it, /proc/PID is gone.
    result.time = schedstat_of("/proc/" + std::to_string(pid) + "/schedstat");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.time.wall = result.seconds;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // On Linux, ru_maxrss is in KiB.
    result.peak_kib = usage.ru_maxrss;
    // ru_inblock counts 512-byte blocks: 2048 blocks is 1 MiB.
    result.disk_reads = std::int64_t{usage.ru_inblock} * 512;
    return result;
}

// The processor model comes from the first "model name" line of /proc/cpuinfo, or "unknown cpu"
// where no line has it; cores are the processors online.
std::string machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown cpu";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            // +2 skips the colon and the space after it.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname name{};
    uname(&name);
    return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + model + ", Linux " +
           name.release;
}

namespace {

// Names the common file systems by the f_type statfs reports; any other type is shown in hex.
std::string file_system_name(const fs::path& dir) {
    struct statfs about {};
    if (statfs(dir.c_str(), &about) != 0) {
        return "an unknown file system";
    }
    switch (static_cast<unsigned long>(about.f_type)) {
        case 0xef53:
            return "ext4";
        case 0x58465342:
            return "xfs";
        case 0x9123683e:
            return "btrfs";
        case 0x01021994:
            return "tmpfs";
        case 0x794c7630:
            return "overlayfs";
        case 0x65735546:
            return "fuse";
        case 0x6969:
            return "nfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(about.f_type));
            return std::string("file system type ") + hex;
        }
    }
}

// Empty when the file cannot be read.
std::string first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string storage_of(const fs::path& dir) {
    std::string text = file_system_name(dir);
    struct stat about {};
    // Major number 0 is the kernel's unnamed devices, as for tmpfs or FUSE, with no block device
    // behind the directory.
    if (stat(dir.c_str(), &about) != 0 || major(about.st_dev) == 0) {
        return text + ", on no block device: a cold read here does not reach a disk";
    }
    // This /sys path is a symlink; canonical resolves it into /sys/devices, whose path names the
    // bus the disk sits on.
    const fs::path sys = "/sys/dev/block/" + std::to_string(major(about.st_dev)) + ":" +
                         std::to_string(minor(about.st_dev));
    std::error_code error;
    fs::path device = fs::canonical(sys, error);
    if (error) {
        return text + ", on a block device not in /sys";
    }
    // A partition has no queue directory of its own, so the figures come from its parent disk.
    if (!fs::exists(device / "queue") && fs::exists(device.parent_path() / "queue")) {
        device = device.parent_path();  // a partition: the disk holds the queue
    }
    text += " on " + device.filename().string() + ", rotational " +
            first_line(device / "queue/rotational") + ", read-ahead " +
            first_line(device / "queue/read_ahead_kb") + " KiB";
    const std::string where = device.string();
    if (where.find("virtio") != std::string::npos || where.find("/xen") != std::string::npos) {
        text +=
            "; a virtual disk: its host may hold the file in its own memory, so a cold read "
            "may never reach a physical disk";
    }
    return text;
}

fs::path make_temp_dir(const fs::path& parent, const char* prefix) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so the returned pattern is the
    // directory it made.
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a temp directory under " + parent.string());
    }
    return pattern;
}

void fresh_copy(const fs::path& master, const fs::path& work, cache_start start) {
    fs::copy_file(master, work, fs::copy_options::overwrite_existing);
    const int fd = open(work.c_str(), O_RDWR);
    // Dirty pages cannot be dropped, so fsync writes the copy back first; POSIX_FADV_DONTNEED with
    // offset and length 0 then drops the whole file from the cache.
    if (fd < 0 || fsync(fd) != 0 ||
        (start != cache_start::written && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)) {
        fail("cannot write back " + work.string());
    }
    // A 1 MiB buffer for read_in, which reads the file through to end of file to cache it again;
    // for the other starts the empty buffer skips the loop.
    std::vector<char> buffer(start == cache_start::read_in ? 1 << 20 : 0);
    while (!buffer.empty()) {
        const auto count = read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            fail("cannot read " + work.string());
        }
        if (count == 0) {
            break;
        }
    }
    if (close(fd) != 0) {
        fail("cannot close " + work.string());
    }
}

namespace {

// The cachestat call's own structures; the C library may not declare them.
struct cachestat_range {
    std::uint64_t offset;
    std::uint64_t length;
};
struct cachestat_counts {
    std::uint64_t cache;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recently_evicted;
};
constexpr long cachestat_call = 451;  // x86-64, arm64 and the rest of the common table

}  // namespace

cache_state cache_state_of(const fs::path& file) {
    cache_state state;
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        return state;
    }
    struct stat about {};
    cachestat_range range{0, 0};  // to the end of the file
    cachestat_counts counts{};
    // A failing open, fstat or syscall leaves known false, as on kernels without cachestat. The
    // final 0 is the call's flags.
    if (fstat(fd, &about) == 0 && syscall(cachestat_call, fd, &range, &counts, 0) == 0) {
        // The size is rounded up to whole pages: 10000 bytes with 4096-byte pages is 3 pages.
        const std::int64_t page = sysconf(_SC_PAGESIZE);
        state = {true, (about.st_size + page - 1) / page, static_cast<std::int64_t>(counts.cache),
                 static_cast<std::int64_t>(counts.dirty)};
    }
    close(fd);
    return state;
}

std::int64_t disk_reads_so_far() {
    // read_bytes in /proc/self/io counts the bytes this process caused to be fetched from storage,
    // not reads served from the page cache.
    return proc_field("self", "io", "read_bytes");
}

long long proc_field(const std::string& pid, const char* file, const std::string& name) {
    // -1 when the file cannot be read (empty text) or holds no such field.
    return field_of(file_text("/proc/" + pid + "/" + file), name);
}

std::string file_text(const fs::path& path) {
    // When the open fails, inserting its buffer writes nothing and the result is empty.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bench_books start_bench(const fs::path& parent, const char* name) {
    bench_books books;
    // The directory is named name-XXXXXX with the X's filled in, and work/ is made at once so
    // copies can be written to work/book_name.
    books.dir = make_temp_dir(parent, name);
    books.master = books.dir / "master.bin";
    books.work = books.dir / "work" / book_name;
    fs::create_directories(books.work.parent_path());
    std::printf("machine: %s\n", machine().c_str());
    std::printf("books in %s: %s\n", books.dir.c_str(), storage_of(books.dir).c_str());
    std::fflush(stdout);
    return books;
}

void make_book(const fs::path& path, std::int64_t records, unsigned seed) {
    // The old file is removed first, so write_sample_book always starts from no file.
    fs::remove(path);
    if (!write_sample_book(path.c_str(), records, seed).written) {
        fail("cannot write " + path.string());
    }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    std::vector<char> block_a(static_cast<std::size_t>(mib));
    std::vector<char> block_b(static_cast<std::size_t>(mib));
    // Compares 1 MiB blocks; files of different length differ in gcount at some block. Two empty
    // files both read 0 bytes and hit end of file, so they count as the same, while a file that
    // cannot be opened never reaches eof and gives false.
    while (in_a && in_b) {
        in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
            return false;
        }
    }
    return !in_a.bad() && !in_b.bad() && in_a.eof() && in_b.eof();
}

void library_pass(const fs::path& path, bool views) {
    open_outcome book = open_book_file(path.c_str(), book_access::read_write);
    // book.file is moved into update_book, which must answer exit_updated for thresholds t1, t2
    // and t3. When views is false, use_positioned_calls runs first, and a true answer from it also
    // ends the bench.
    if (book.result != open_result::opened || (!views && use_positioned_calls(book.file)) ||
        update_book(std::move(book.file), {t1, t2, t3}).status != exit_updated) {
        fail("the pass failed on " + path.string());
    }
}

std::vector<std::int64_t> record_counts(const std::string& list) {
    std::vector<std::int64_t> counts;
    std::istringstream in(list);
    for (std::string each; std::getline(in, each, ',');) {
        // atof lets "1e6" stand for 1000000 before truncation; a piece that does not parse counts
        // as 0, and an empty list gives no counts.
        counts.push_back(static_cast<std::int64_t>(std::atof(each.c_str())));
    }
    return counts;
}

std::string percent(double share) {
    char text[32];
    // 0.123 gives "12.3 %"; the "not measured" format has no conversion, so the number passed is
    // not used.
    std::snprintf(text, sizeof text, share < 0 ? "not measured" : "%.1f %%", 100 * share);
    return text;
}
