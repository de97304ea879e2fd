// Times the update pass against two floors: positioned calls (one pread of
// the record and one pwrite of its learning value per record, nothing else),
// and a bare loop over a mapping of the whole book (one load and one 4-byte
// store per record, nothing else). Also the pass with mapped views turned
// off, which is its path where no view can be had. Prints ns per record, the
// binary's peak resident memory and its system calls, and the ratios.
//
//   pass_bench [--records N] [--rounds R] [--scaling]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sample_book.h"
#include "update.h"

namespace fs = std::filesystem;

namespace {

constexpr thresholds bench_thresholds{5, 10, 20};

void make_book(const fs::path& path, std::int64_t records) {
    fs::remove(path);
    if (!write_sample_book(path.c_str(), records, 42).written) {
        fail("cannot write " + path.string());
    }
}

std::int32_t value_for(std::int32_t frequency) {
    return frequency >= bench_thresholds.t3   ? 3
           : frequency >= bench_thresholds.t2 ? 2
           : frequency >= bench_thresholds.t1 ? 1
                                              : 0;
}

// The positioned floor: the contract with nothing between it and the kernel.
void positioned_floor(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        fail("cannot open " + path.string());
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    char bytes[20];
    for (off_t offset = 0; offset + 20 <= size; offset += 20) {
        if (pread(fd, bytes, 20, offset) != 20) {
            fail("floor: short read");
        }
        std::int32_t frequency;
        std::memcpy(&frequency, bytes + 12, 4);  // the bench runs little-endian
        const std::int32_t value = value_for(frequency);
        if (pwrite(fd, &value, 4, offset + 16) != 4) {
            fail("floor: short write");
        }
    }
    close(fd);
}

// The mapped floor: the whole book mapped at once, one load and one store a
// record.
void mapped_floor(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        fail("cannot open " + path.string());
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    void* base =
        mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        fail("cannot map " + path.string());
    }
    madvise(base, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    auto* bytes = static_cast<char*>(base);
    for (off_t offset = 0; offset + 20 <= size; offset += 20) {
        std::int32_t frequency;
        std::memcpy(&frequency, bytes + offset + 12, 4);
        const std::int32_t value = value_for(frequency);
        std::memcpy(bytes + offset + 16, &value, 4);
    }
    munmap(base, static_cast<std::size_t>(size));
    close(fd);
}

void project_pass(const fs::path& path) {
    open_outcome book = open_book_file(path.c_str(), book_access::read_write);
    if (book.result != open_result::opened ||
        update_book(std::move(book.file), bench_thresholds).status != exit_updated) {
        fail("the pass failed on " + path.string());
    }
}

void positioned_pass(const fs::path& path) {
    use_mapped_views(false);
    project_pass(path);
    use_mapped_views(true);
}

double seconds_of(void (*variant)(const fs::path&), const fs::path& master, const fs::path& work) {
    fs::copy_file(master, work, fs::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    variant(work);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool have_strace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

// Every system call the command makes, from `strace -c -f`.
long syscalls_of(const fs::path& dir, std::vector<std::string> command, const std::string& input) {
    const fs::path summary = dir / ".strace";
    std::vector<std::string> argv{"strace", "-c", "-f", "-o", summary.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    if (run_child(dir, argv, input).status != 0) {
        return -1;
    }
    std::ifstream in(summary);
    std::string line;
    long total = -1;
    while (std::getline(in, line)) {
        if (line.find("total") != std::string::npos) {
            std::sscanf(line.c_str(), "%*f %*f %*d %ld", &total);
        }
    }
    return total;
}

// System calls per record: the difference between books of n and 2n records,
// so start-up costs drop out.
double syscalls_per_record(const fs::path& dir, const std::vector<std::string>& command,
                           const std::string& input, const fs::path& book, std::int64_t n) {
    make_book(book, n);
    const long small = syscalls_of(dir, command, input);
    make_book(book, 2 * n);
    const long large = syscalls_of(dir, command, input);
    if (small < 0 || large < 0) {
        return -1;
    }
    return static_cast<double>(large - small) / static_cast<double>(n);
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    std::vector<char> block_a(1 << 20);
    std::vector<char> block_b(1 << 20);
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

struct figures {
    double pass_ns;
    double positioned_pass_ns;
    double positioned_floor_ns;
    double mapped_floor_ns;
    long peak_kib;
};

figures measure(const fs::path& dir, std::int64_t records, int rounds) {
    const fs::path master = dir / "master.bin";
    const fs::path work = dir / "work" / book_name;
    const fs::path reference = dir / "reference.bin";
    make_book(master, records);
    struct variant {
        void (*run)(const fs::path&);
        double best = 1e300;
    };
    variant variants[] = {{project_pass}, {positioned_pass}, {positioned_floor}, {mapped_floor}};
    for (int round = 0; round < rounds; ++round) {
        for (variant& v : variants) {
            v.best = std::min(v.best, seconds_of(v.run, master, work));
            if (round > 0) {
                continue;
            }
            // Every variant leaves the same book.
            if (&v == &variants[0]) {
                fs::copy_file(work, reference, fs::copy_options::overwrite_existing);
            } else if (!same_bytes(work, reference)) {
                fail("the variants leave different books");
            }
        }
    }
    fs::remove(reference);
    fs::copy_file(master, work, fs::copy_options::overwrite_existing);
    const child_result binary = run_child(dir / "work", {BOOKLEARN_BINARY}, "5\n10\n20\n");
    if (binary.status != 0) {
        fail("booklearn failed on the book");
    }
    fs::remove(work);
    fs::remove(master);
    const double n = static_cast<double>(records);
    return {variants[0].best * 1e9 / n, variants[1].best * 1e9 / n, variants[2].best * 1e9 / n,
            variants[3].best * 1e9 / n, binary.peak_kib};
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t records = 1'000'000;
    int rounds = 5;
    bool scaling = false;
    const std::string self = fs::canonical("/proc/self/exe").string();
    if (argc == 3 && std::strcmp(argv[1], "--floor-only") == 0) {
        positioned_floor(argv[2]);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::atoll(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--scaling") {
            scaling = true;
        } else {
            std::fprintf(stderr, "usage: pass_bench [--records N] [--rounds R] [--scaling]\n");
            return 2;
        }
    }
    if (records < 1 || rounds < 1) {
        fail("records and rounds must be at least 1");
    }

    const fs::path dir = make_temp_dir("pass_bench");
    fs::create_directories(dir / "work");

    std::printf("machine: %s\n", machine().c_str());
    if (have_strace()) {
        // Books of 1 and 2 million records: 20 and 40 MB, about 20 and 40
        // windows of 1 MiB.
        constexpr std::int64_t n = 1'000'000;
        const double pass_calls = syscalls_per_record(dir / "work", {BOOKLEARN_BINARY},
                                                      "5\n10\n20\n", dir / "work" / book_name, n);
        const double floor_calls = syscalls_per_record(
            dir / "work", {self, "--floor-only", book_name}, "", dir / "work" / book_name, n / 100);
        const double windows = static_cast<double>(n * 20) / (1 << 20);
        std::printf(
            "system calls per record: pass %.5f (%.1f per 1 MiB window), positioned floor %.2f\n",
            pass_calls, pass_calls * static_cast<double>(n) / windows, floor_calls);
        fs::remove(dir / "work" / book_name);
    } else {
        std::printf("system calls per record: not counted (no strace)\n");
    }

    std::vector<std::int64_t> sizes{records};
    if (scaling) {
        sizes = {10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};
    }
    std::printf("%10s %6s %10s %11s %11s %11s %10s %10s %9s\n", "records", "rounds", "pass ns",
                "positioned", "pos. floor", "map floor", "pass/pos", "pass/map", "RSS KiB");
    std::printf("%10s %6s %10s %11s %11s %11s %10s %10s %9s\n", "", "", "/record", "pass ns", "ns",
                "ns", "floor", "floor", "");
    double to_positioned = 0;
    double to_mapped = 0;
    for (const std::int64_t n : sizes) {
        const figures f = measure(dir, n, rounds);
        to_positioned = f.pass_ns / f.positioned_floor_ns;
        to_mapped = f.pass_ns / f.mapped_floor_ns;
        std::printf("%10lld %6d %10.1f %11.1f %11.1f %11.1f %10.3f %10.2f %9ld\n",
                    static_cast<long long>(n), rounds, f.pass_ns, f.positioned_pass_ns,
                    f.positioned_floor_ns, f.mapped_floor_ns, to_positioned, to_mapped, f.peak_kib);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    std::printf("pass/positioned floor: %.3f  pass/mapped floor: %.2f\n", to_positioned, to_mapped);
    return 0;
}
