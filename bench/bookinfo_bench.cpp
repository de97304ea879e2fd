// bookinfo's time and peak memory by book size, and a run on a huge sparse
// book to show that memory stays flat.
//
//   bookinfo_bench [--records N ...] [--rounds R]
//   bookinfo_bench --sparse-gib G --seconds S
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "book/book.h"

namespace fs = std::filesystem;

namespace {

// For each size, makes a book from seed 7 and runs bookinfo with thresholds 5, 10 and 20 `rounds`
// times, keeping the fastest run whole, its peak memory included. Any failed run ends the bench.
void by_size(const fs::path& dir, const std::vector<std::int64_t>& sizes, int rounds) {
    std::printf("%12s %10s %10s %10s %14s\n", "records", "MB", "seconds", "MB/s", "peak RSS KiB");
    for (const std::int64_t records : sizes) {
        make_book(dir / book_name, records, 7);
        child_result best;
        // Larger than any real time, so the first run replaces it; with rounds 0 it stays, and the
        // row shows about 0 MB/s.
        best.seconds = 1e300;
        for (int round = 0; round < rounds; ++round) {
            const child_result run = run_child(dir, {BOOKINFO_BINARY, "5", "10", "20"}, "");
            if (run.status != 0) {
                fail("bookinfo failed");
            }
            if (run.seconds < best.seconds) {
                best = run;
            }
        }
        // MB here is 10^6 bytes, so MB/s is in the same decimal unit.
        const double mb = static_cast<double>(records * record_size) / 1e6;
        std::printf("%12lld %10.0f %10.3f %10.0f %14ld\n", static_cast<long long>(records), mb,
                    best.seconds, mb / best.seconds, best.peak_kib);
        std::fflush(stdout);
    }
}

void sparse(const fs::path& dir, long long gib, int seconds) {
    const fs::path book = dir / book_name;
    // The empty file is then extended by resize_file with a hole, so a book of many GiB uses
    // almost no disk and reads back as zeros.
    std::ofstream(book).close();
    fs::resize_file(book, static_cast<std::uintmax_t>(gib) << 30);
    std::fflush(stdout);  // or the child's stdout would print it again
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard output is discarded; bookinfo's standard error still reaches the terminal.
        if (chdir(dir.c_str()) != 0 || freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(126);
        }
        execl(BOOKINFO_BINARY, BOOKINFO_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::printf("sparse book of %lld GiB (%lld records)\n", gib,
                static_cast<long long>((gib << 30) / record_size));
    std::printf("%8s %14s %10s %14s\n", "seconds", "GiB read", "GiB/s", "peak RSS KiB");
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    // Each second, rchar (bytes the child's read calls returned, cached or not) and VmHWM (its
    // peak resident memory) are read before waitpid, since reaping removes /proc/PID.
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long long read = proc_field(std::to_string(pid), "io", "rchar");
        const long long peak = proc_field(std::to_string(pid), "status", "VmHWM");
        // Finishing inside the window prints the time taken and returns without the kill below.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("finished after %.1f s with status %d\n", took,
                        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return;
        }
        if (second % 10 == 0 || second == seconds) {
            // gib_read / second is the average rate since the start, not the rate of the last
            // second.
            const double gib_read = static_cast<double>(read) / (1 << 30);
            std::printf("%8d %14.1f %10.2f %14lld\n", second, gib_read, gib_read / second, peak);
            std::fflush(stdout);
        }
    }
    // Still running after `seconds`: killed and reaped, so no zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    std::printf("stopped after %d s\n", seconds);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes;
    int rounds = 3;
    long long sparse_gib = 0;
    int seconds = 60;
    // --records may repeat, one size each; any unknown or incomplete option prints the usage and
    // exits 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            sizes.push_back(std::atoll(argv[++i]));
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--sparse-gib" && i + 1 < argc) {
            sparse_gib = std::atoll(argv[++i]);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: bookinfo_bench [--records N ...] [--rounds R]\n"
                         "       bookinfo_bench --sparse-gib G [--seconds S]\n");
            return 2;
        }
    }
    if (sizes.empty()) {
        sizes = {1'000'000, 10'000'000, 100'000'000};
    }
    const fs::path dir = make_temp_dir(fs::temp_directory_path(), "bookinfo_bench");
    std::printf("machine: %s\n", machine().c_str());
    // A positive --sparse-gib selects the sparse run, and any --records sizes go unused.
    if (sparse_gib > 0) {
        sparse(dir, sparse_gib, seconds);
    } else {
        by_size(dir, sizes, rounds);
    }
    fs::remove_all(dir);
    return 0;
}
