// What the benchmarks share: failing loudly, the books they make and the
// thresholds they grade with, the library's pass in process, running a
// program and taking its memory, copies of a book warm or cold in the page
// cache, and naming the machine and the storage the figures come from.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

[[noreturn]] void fail(const std::string& what);

// The thresholds the benchmarks grade with, and the answers that give them.
inline constexpr std::int32_t t1 = 5;
inline constexpr std::int32_t t2 = 10;
inline constexpr std::int32_t t3 = 20;
inline constexpr const char* answers = "5\n10\n20\n";
inline constexpr std::int64_t mib = std::int64_t{1} << 20;

// The whole of a text file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

// Where a bench's books go: a fresh directory under `parent`, the master
// book in it, and a folder for the copy each run works on, named as
// booklearn expects. The machine and the storage are printed first.
struct bench_books {
    std::filesystem::path dir;
    std::filesystem::path master;
    std::filesystem::path work;
};
bench_books start_bench(const std::filesystem::path& parent, const char* name);

// A sample book of `records` at `path`, made afresh from `seed`.
void make_book(const std::filesystem::path& path, std::int64_t records, unsigned seed = 42);

// Whether the two files hold the same bytes.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// The library's pass over `path` in this process, through mapped views or
// only positioned calls; the bench ends when it does not update the book.
void library_pass(const std::filesystem::path& path, bool views);

// Counts of records from "1e6,2000,...".
std::vector<std::int64_t> record_counts(const std::string& list);

// A share as "12.3 %", or "not measured" when below 0.
std::string percent(double share);

// The number a line "name: N" of /proc/PID/`file` holds (e.g. "RssAnon" of
// status); -1 when it has none.
long long proc_field(const std::string& pid, const char* file, const std::string& name);

// A run's time: on the clock, on a processor, and runnable but waiting for
// one (/proc/PID/schedstat). The rest was spent blocked: on a cold book,
// waiting for the device. On a busy machine, wall - queued is near what the
// wall time would be on an idle one.
struct timing {
    double wall = 0;
    double cpu = 0;
    double queued = 0;
    double blocked() const { return std::max(0.0, wall - cpu - queued); }
    double unqueued() const { return wall - queued; }
};

// The processor time and the run-queue wait of this thread so far, in a
// timing of which only cpu and queued are set.
timing scheduler_times();

// What `work` takes in this thread.
template <class F>
timing measured(F work) {
    const timing before = scheduler_times();
    const auto start = std::chrono::steady_clock::now();
    work();
    timing t = scheduler_times();
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu -= before.cpu;
    t.queued -= before.queued;
    return t;
}

struct child_result {
    int status = -1;    // the exit status, or -1 when it did not exit normally
    long peak_kib = 0;  // peak resident memory, file pages mapped included
    double seconds = 0;
    timing time;                  // from fork to exit
    std::int64_t disk_reads = 0;  // bytes it had read from the device (ru_inblock)
    long peak_anon_kib = -1;      // sampled peaks of RssAnon and RssFile; -1 when not sampled
    long peak_file_kib = -1;
};

// Runs argv in `dir` with `input` as standard input and its output discarded.
// With `sample_memory`, /proc/PID/status is read about every 0.2 ms while it
// runs, for the peaks of its private and its file-backed resident memory.
child_result run_child(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                       const std::string& input, bool sample_memory = false);

// Cores, processor model and kernel.
std::string machine();

// The file system and the device that hold `dir`, and what that means for a
// cold read there.
std::string storage_of(const std::filesystem::path& dir);

// A fresh directory under `parent`.
std::filesystem::path make_temp_dir(const std::filesystem::path& parent, const char* prefix);

// How a fresh copy starts: in the page cache as written; written back,
// dropped and read in again, so cached as a reader leaves it (on Linux 6.18,
// in larger folios than writes leave); or written back and dropped, so that
// the next read goes to the device.
enum class cache_start { written, read_in, cold };

// `master` copied to `work` and written back to the device, then as `start`.
void fresh_copy(const std::filesystem::path& master, const std::filesystem::path& work,
                cache_start start);

// The page cache's hold on a file (the cachestat call, Linux 6.5 and later):
// pages cached and pages dirty; known false where the call is missing.
struct cache_state {
    bool known = false;
    std::int64_t pages = 0;  // the file's size in pages
    std::int64_t cached = 0;
    std::int64_t dirty = 0;
};
cache_state cache_state_of(const std::filesystem::path& file);

// Bytes this process has read from devices so far (/proc/self/io).
std::int64_t disk_reads_so_far();
