// Times the update pass against what bounds it, warm and cold in the page
// cache, each run on a fresh copy of the book, best of interleaved rounds, in
// ns per record; and what else the pass costs: private memory, system calls,
// pages left dirty. README.md next to this file says what each figure is.
//
// The library is reached only through open_book_file, update_book,
// use_positioned_calls and learning_value_for; everything else here is the
// bench's own.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "book/book.h"
#include "booklearn/update.h"
#include "booksample/sample_book.h"
#include "mounts.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t t1 = 5;
constexpr std::int32_t t2 = 10;
constexpr std::int32_t t3 = 20;
constexpr const char* answers = "5\n10\n20\n";
constexpr std::int64_t record = 20;
constexpr std::int64_t mib = std::int64_t{1} << 20;

// The program's rule, written again so that the loops here owe nothing to
// the library.
std::int32_t value_for(std::int32_t frequency) {
    return frequency >= t3 ? 3 : frequency >= t2 ? 2 : frequency >= t1 ? 1 : 0;
}

// One load and one store a record, over the whole records in [from, to).
// `changed_only` stores only a value that differs; `pass_rule` takes the
// value from the pass's own rule, which has no branch.
void grade(char* bytes, std::int64_t from, std::int64_t to, bool changed_only,
           bool pass_rule = false) {
    for (std::int64_t at = from; at + record <= to; at += record) {
        std::int32_t frequency;
        std::memcpy(&frequency, bytes + at + 12, 4);  // the bench runs little-endian
        const std::int32_t value =
            pass_rule ? learning_value_for(frequency, t1, t2, t3) : value_for(frequency);
        if (changed_only) {
            std::int32_t old;
            std::memcpy(&old, bytes + at + 16, 4);
            if (old == value) {
                continue;
            }
        }
        std::memcpy(bytes + at + 16, &value, 4);
    }
}

std::int64_t size_of(int fd) {
    struct stat about {};
    if (fstat(fd, &about) != 0) {
        fail("fstat failed");
    }
    return about.st_size;
}

int open_or_fail(const fs::path& path, int flags) {
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
        fail("cannot open " + path.string());
    }
    return fd;
}

// How a bare loop reaches the book: the design of the pass, with its knobs.
struct loop_design {
    std::int64_t window = mib;  // 0: one mapping of the whole book
    bool populate = true;       // each window made writable in one call (MADV_POPULATE_WRITE)
    // Asking for what comes next, right after a window is mapped:
    int fadvise_ahead = 0;      // posix_fadvise(WILLNEED) up to this many windows past this one
    bool madvise_next = false;  // the next window mapped at once, with MADV_WILLNEED on it
    bool fadvise_sequential = false;  // posix_fadvise(SEQUENTIAL) on the whole file, once
    bool changed_only = false;        // store only a value that differs
    bool populate_read = false;       // the window read in first, in one call (MADV_POPULATE_READ)
    bool hugepage = false;            // MADV_HUGEPAGE on the window: read-ahead in 2 MiB blocks
    // Windows at multiples of their size, one page longer for the record
    // that crosses the end; else each begins at the page of the next record.
    bool aligned = false;
    bool pass_rule = false;  // the pass's rule, without a branch, in place of the ternaries
};

char* map_or_fail(int fd, std::int64_t offset, std::int64_t length) {
    void* base = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                      fd, offset);
    if (base == MAP_FAILED) {
        fail("mmap failed");
    }
    return static_cast<char*>(base);
}

// The bare loop: windows mapped one after another, each record graded in the
// window that holds all of it; the next window begins at the page that holds
// the first record not yet graded.
void bare_loop(const fs::path& path, loop_design design) {
    const int fd = open_or_fail(path, O_RDWR);
    const std::int64_t size = size_of(fd);
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t window = design.window == 0 ? size : design.window;
    if (design.fadvise_sequential) {
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    std::int64_t next = 0;     // the first record not yet graded
    std::int64_t advised = 0;  // the end of what was asked for
    char* premapped = nullptr;
    const std::int64_t stride = design.aligned ? window : page;
    const std::int64_t span = design.aligned ? window + page : window;
    while (next + record <= size) {
        const std::int64_t offset = next - next % stride;
        const std::int64_t length = std::min(span, size - offset);
        char* base = premapped != nullptr ? premapped : map_or_fail(fd, offset, length);
        (void)madvise(base, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
        if (design.hugepage) {
            (void)madvise(base, static_cast<std::size_t>(length), MADV_HUGEPAGE);
        }
        const std::int64_t end = offset + length;
        const std::int64_t after = next + (end - next) / record * record;
        const std::int64_t after_offset = after - after % stride;
        premapped = nullptr;
        if (design.madvise_next && after + record <= size) {
            const std::int64_t next_length = std::min(span, size - after_offset);
            premapped = map_or_fail(fd, after_offset, next_length);
            (void)madvise(premapped, static_cast<std::size_t>(next_length), MADV_WILLNEED);
        }
        if (design.fadvise_ahead > 0) {
            const std::int64_t until = std::min(size, end + design.fadvise_ahead * window);
            if (until > advised) {
                (void)posix_fadvise(fd, advised, until - advised, POSIX_FADV_WILLNEED);
                advised = until;
            }
        }
        if (design.populate_read) {
            (void)madvise(base, static_cast<std::size_t>(length), MADV_POPULATE_READ);
        }
        if (design.populate) {
            (void)madvise(base, static_cast<std::size_t>(length), MADV_POPULATE_WRITE);
        }
        grade(base - offset, next, end, design.changed_only, design.pass_rule);
        munmap(base, static_cast<std::size_t>(length));
        next = after;
    }
    close(fd);
}

void library_pass(const fs::path& path, bool views) {
    open_outcome book = open_book_file(path.c_str(), book_access::read_write);
    if (book.result != open_result::opened || (!views && use_positioned_calls(book.file)) ||
        update_book(std::move(book.file), {t1, t2, t3}).status != exit_updated) {
        fail("the pass failed on " + path.string());
    }
}

// The terminal end of a pseudo-terminal that `cat` drains for as long as
// the bench runs: started once, and without a fork, so that neither its
// start nor pages shared with a child weigh on a timed pass.
int terminal_for_runs() {
    static const int shown = [] {
        int terminal = -1;
        int end = -1;
        if (openpty(&terminal, &end, nullptr, nullptr, nullptr) != 0) {
            fail("openpty failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, terminal, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, end);
        posix_spawn_file_actions_addclose(&actions, terminal);
        char name[] = "cat";
        char* const argv[] = {name, nullptr};
        pid_t drain = -1;
        const int spawned = posix_spawnp(&drain, "cat", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            fail("cannot start cat");
        }
        close(terminal);
        return end;  // cat ends with the bench, as the last of this end goes
    }();
    return shown;
}

// The library's pass with standard error a terminal, so that its progress
// line is on. Only the pass is timed.
timing pass_on_a_terminal(const fs::path& path, bool views) {
    const int saved = dup(2);
    if (saved < 0 || dup2(terminal_for_runs(), 2) < 0) {
        fail("cannot make standard error the terminal");
    }
    const timing t = measured([&] { library_pass(path, views); });
    if (dup2(saved, 2) < 0) {
        fail("cannot put standard error back");
    }
    close(saved);
    return t;
}

// What `cat` does: read() into one buffer, here of 1 MiB, to the end.
void read_loop(const fs::path& path) {
    const int fd = open_or_fail(path, O_RDONLY);
    std::vector<char> buffer(static_cast<std::size_t>(mib));
    while (true) {
        const auto count = read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            fail("read failed");
        }
        if (count == 0) {
            break;
        }
    }
    close(fd);
}

timing cat(const fs::path& path) {
    const child_result run = run_child(path.parent_path(), {"cat", path.string()}, "");
    if (run.status != 0) {
        fail("cat failed");
    }
    return run.time;
}

volatile std::int32_t kept;  // so that the stores of the in-memory loop are kept

// The loop over the book in private memory; reading it in is not timed.
timing memory_loop(const fs::path& path) {
    std::vector<char> bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const timing t =
        measured([&] { grade(bytes.data(), 0, static_cast<std::int64_t>(bytes.size()), false); });
    std::int32_t sum = 0;
    for (std::size_t at = 16; at + 4 <= bytes.size(); at += record) {
        sum += bytes[at];
    }
    kept = sum;
    return t;
}

// One pread of the record and one pwrite of its learning value a record,
// nothing else. With `calls`, each call is timed and the slow ones counted,
// to show where a cold run's time goes.
struct call_figures {
    double read_seconds = 0;
    double write_seconds = 0;
    std::int64_t slow_reads = 0;  // over 50 us: waited for the device
    std::int64_t slow_writes = 0;
};

// With `whole_record`, the write is of the whole 20-byte record, as read
// with its new value in it.
void positioned_floor(const fs::path& path, call_figures* calls, bool whole_record = false) {
    const int fd = open_or_fail(path, O_RDWR);
    const std::int64_t size = size_of(fd);
    char bytes[record];
    using clock = std::chrono::steady_clock;
    for (std::int64_t at = 0; at + record <= size; at += record) {
        const auto before_read = calls != nullptr ? clock::now() : clock::time_point{};
        if (pread(fd, bytes, record, at) != record) {
            fail("short pread");
        }
        const auto before_write = calls != nullptr ? clock::now() : clock::time_point{};
        std::int32_t frequency;
        std::memcpy(&frequency, bytes + 12, 4);
        const std::int32_t value = value_for(frequency);
        std::memcpy(bytes + 16, &value, 4);
        const std::int64_t from = whole_record ? 0 : 16;
        if (pwrite(fd, bytes + from, static_cast<std::size_t>(record - from), at + from) !=
            record - from) {
            fail("short pwrite");
        }
        if (calls != nullptr) {
            const double reading =
                std::chrono::duration<double>(before_write - before_read).count();
            const double writing =
                std::chrono::duration<double>(clock::now() - before_write).count();
            calls->read_seconds += reading;
            calls->write_seconds += writing;
            calls->slow_reads += reading > 50e-6 ? 1 : 0;
            calls->slow_writes += writing > 50e-6 ? 1 : 0;
        }
    }
    close(fd);
}

void make_book(const fs::path& path, std::int64_t records) {
    fs::remove(path);
    if (!write_sample_book(path.c_str(), records, 42).written) {
        fail("cannot write " + path.string());
    }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    std::vector<char> block_a(static_cast<std::size_t>(mib));
    std::vector<char> block_b(static_cast<std::size_t>(mib));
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

struct variant {
    std::string name;
    std::function<timing(const fs::path&)> run;  // one run on a fresh copy
    bool writes = true;              // leaves the updated book, checked against the first variant's
    fs::path source{};               // the book it runs on a copy of, when not the table's
    std::function<void()> before{};  // what comes between the fresh copy and each run
    // The least of each over the rounds.
    double wall = 1e300;
    double unqueued = 1e300;
    double cpu = 1e300;
    double blocked = 1e300;
    std::vector<double> unqueued_runs{};  // each round's, for ratios within a round
};

// Runs on a copy of `source` rather than the table's book.
variant on_copy_of(variant v, const fs::path& source) {
    v.source = source;
    return v;
}

// With `before` between each fresh copy and the run.
variant after(variant v, std::function<void()> before) {
    v.before = std::move(before);
    return v;
}

// The median over the rounds of a's time / b's, unqueued: each round's pair
// ran within moments of each other, so a busy spell hits both alike.
double median_ratio(const variant& a, const variant& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.unqueued_runs.size() && i < b.unqueued_runs.size(); ++i) {
        ratios.push_back(a.unqueued_runs[i] / b.unqueued_runs[i]);
    }
    if (ratios.empty()) {
        return 0;
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t mid = ratios.size() / 2;
    return ratios.size() % 2 == 1 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
}

template <class F>
std::function<timing(const fs::path&)> timed(F work) {
    return [work](const fs::path& path) { return measured([&] { work(path); }); };
}

// Every variant `rounds` times, interleaved, each run on a fresh copy at
// `work`, warm or cold; keeps the best times of each. The runs are on
// `run_on` when given: the same file seen through another file system.
void best_of(std::vector<variant>& variants, const fs::path& master, const fs::path& work,
             int rounds, cache_start start, const fs::path& run_on = {}) {
    const fs::path reference = work.parent_path() / ".reference";
    std::int64_t cached_before = 0;
    std::int64_t pages = 0;
    for (int round = 0; round < rounds; ++round) {
        for (variant& v : variants) {
            fresh_copy(v.source.empty() ? master : v.source, work, start);
            if (v.before) {
                v.before();
            }
            const cache_state state = cache_state_of(work);
            cached_before = std::max(cached_before, state.cached);
            pages = state.pages;
            const timing t = v.run(run_on.empty() ? work : run_on);
            v.wall = std::min(v.wall, t.wall);
            v.unqueued = std::min(v.unqueued, t.unqueued());
            v.cpu = std::min(v.cpu, t.cpu);
            v.blocked = std::min(v.blocked, t.blocked());
            v.unqueued_runs.push_back(t.unqueued());
            if (round > 0 || !v.writes) {
                continue;
            }
            if (&v == &variants.front()) {
                fs::copy_file(work, reference, fs::copy_options::overwrite_existing);
            } else if (!same_bytes(work, reference)) {
                fail(v.name + " leaves another book than " + variants.front().name);
            }
        }
    }
    fs::remove(reference);
    if (start == cache_start::cold && cached_before > 0) {
        std::printf("  (of %lld pages, up to %lld were still cached before a cold run)\n",
                    static_cast<long long>(pages), static_cast<long long>(cached_before));
    }
}

double ns_per_record(double seconds, std::int64_t records) {
    return seconds * 1e9 / static_cast<double>(records);
}

const char* const columns =
    "wall: on the clock; unqueued: less the time it was runnable but waited for a "
    "processor,\nnear what an idle machine gives; blocked: the rest of wall less processor "
    "time, waiting for the device\n";

void print_table(const std::vector<variant>& v, std::int64_t records, const variant& base) {
    std::printf("  %-44s %8s %9s %8s %8s %8s\n", "", "wall", "unqueued", "on cpu", "blocked",
                "x base");
    for (const variant& each : v) {
        std::printf("  %-44s %8.1f %9.1f %8.1f %8.1f %8.2f\n", each.name.c_str(),
                    ns_per_record(each.wall, records), ns_per_record(each.unqueued, records),
                    ns_per_record(each.cpu, records), ns_per_record(each.blocked, records),
                    each.unqueued / base.unqueued);
    }
}

void print_ratio(const variant& a, const variant& b, const char* target) {
    std::printf("  %s / %s: %.2f on the clock, %.2f unqueued (target %s)\n", a.name.c_str(),
                b.name.c_str(), a.wall / b.wall, a.unqueued / b.unqueued, target);
}

struct options {
    std::vector<std::int64_t> warm_records{1'000'000, 10'000'000, 100'000'000};
    std::int64_t cold_records = 10'000'000;
    std::int64_t positioned_records = 1'000'000;
    std::int64_t target_records = 10'000'000;
    std::int64_t fuse_records = 100'000;
    double slow_rate = 1e9;  // bytes a second of the slow disk
    int rounds = 3;
    fs::path dir = fs::temp_directory_path();
    std::set<std::string> parts{"warm",  "cold",    "positioned", "dirty", "memory",
                                "calls", "targets", "fragmented", "slow"};
};

loop_design aligned_4mib() {
    loop_design d;
    d.window = 4 * mib;
    d.aligned = true;
    return d;
}

// The same, with MADV_HUGEPAGE on each window: a fault that reads asks for
// the book in 2 MiB blocks from the start.
loop_design aligned_4mib_hugepage() {
    loop_design d = aligned_4mib();
    d.hugepage = true;
    return d;
}

loop_design whole_book() {
    loop_design whole;
    whole.window = 0;
    return whole;
}

// The pass, the window loop, the same with aligned 4 MiB windows, the whole
// loop, cat, the read loop; warm, the memory loop too.
std::vector<variant> comparisons(bool cold) {
    std::vector<variant> v{
        {"pass", timed([](const fs::path& p) { library_pass(p, true); })},
        {"window loop", timed([](const fs::path& p) { bare_loop(p, {}); })},
        {"window loop, 4 MiB aligned",
         timed([](const fs::path& p) { bare_loop(p, aligned_4mib()); })},
        {"whole loop", timed([](const fs::path& p) { bare_loop(p, whole_book()); })},
        {"window loop, 4 MiB aligned, MADV_HUGEPAGE",
         timed([](const fs::path& p) { bare_loop(p, aligned_4mib_hugepage()); })},
        {"cat", cat, false},
        {"read loop", timed(read_loop), false},
    };
    if (!cold) {
        v.push_back({"memory loop", memory_loop, false});
    }
    return v;
}

void warm(const options& o, const fs::path& master, const fs::path& work) {
    std::printf("\nwarm: the copy in the page cache, written back; ns per record, best of %d\n%s",
                o.rounds, columns);
    for (const std::int64_t records : o.warm_records) {
        make_book(master, records);
        std::vector<variant> v = comparisons(false);
        v.push_back({"pass, stderr a terminal",
                     [](const fs::path& p) { return pass_on_a_terminal(p, true); }});
        best_of(v, master, work, o.rounds, cache_start::written);
        std::printf(
            "%lld records, cached as written (x base: unqueued, as a multiple of the window "
            "loop)\n",
            static_cast<long long>(records));
        print_table(v, records, v[1]);
        print_ratio(v[0], v[1], "<= 1.1");
        print_ratio(v[0], v[2], "<= 1.1, for a pass of that design");
        print_ratio(v.back(), v[0], "<= 1.01");
        v.resize(5);
        for (variant& each : v) {
            each = {each.name, each.run, each.writes};
        }
        best_of(v, master, work, o.rounds, cache_start::read_in);
        std::printf("%lld records, cached as read in, as after bookinfo or a cold run\n",
                    static_cast<long long>(records));
        print_table(v, records, v[1]);
        print_ratio(v[0], v[1], "<= 1.1");
        print_ratio(v[0], v[2], "<= 1.1, for a pass of that design");
        std::fflush(stdout);
    }
}

void cold(const options& o, const fs::path& master, const fs::path& work) {
    std::printf(
        "\ncold: the copy written back, then dropped from the page cache before each run; ns "
        "per record, best of %d\n%s%lld records (x base: unqueued, as a multiple of cat)\n",
        o.rounds, columns, static_cast<long long>(o.cold_records));
    make_book(master, o.cold_records);
    std::vector<variant> v = comparisons(true);
    best_of(v, master, work, o.rounds, cache_start::cold);
    print_table(v, o.cold_records, v[5]);
    print_ratio(v[0], v[5], "<= 1.3");
    print_ratio(v[4], v[5], "<= 1.3");
    const double bytes = static_cast<double>(o.cold_records * record);
    std::printf("  cat reads %.0f MB/s cold\n", bytes / 1e6 / v[5].wall);
    fresh_copy(master, work, cache_start::cold);
    const std::int64_t before = disk_reads_so_far();
    library_pass(work, true);
    std::printf("  the pass read %.3f times the book from the device\n",
                static_cast<double>(disk_reads_so_far() - before) / bytes);
    std::fflush(stdout);
}

// Which way of asking for the next window makes a cold bare loop fastest.
void study(const options& o, const fs::path& master, const fs::path& work) {
    std::printf(
        "\ncold, what brings the next window in time: the bare loop with each design; ns per "
        "record at %lld records, best of %d\n%s(x base: unqueued, as a multiple of cat)\n",
        static_cast<long long>(o.cold_records), o.rounds, columns);
    make_book(master, o.cold_records);
    std::vector<variant> v;
    const auto add = [&v](std::string name, loop_design d) {
        v.push_back({std::move(name), timed([d](const fs::path& p) { bare_loop(p, d); })});
    };
    for (const std::int64_t w : {1, 2, 4, 16, 64}) {
        for (const bool aligned : {false, true}) {
            const std::string size = std::to_string(w) + " MiB" + (aligned ? ", aligned" : "");
            loop_design d;
            d.window = w * mib;
            d.aligned = aligned;
            add(size + ", no advice", d);
            d.fadvise_ahead = 1;
            add(size + ", fadvise WILLNEED next window", d);
            if (w == 4 && !aligned) {
                d.fadvise_ahead = 4;
                add(size + ", fadvise WILLNEED 4 windows ahead", d);
                d.fadvise_ahead = 0;
                d.madvise_next = true;
                add(size + ", next mapped early, madvise WILLNEED", d);
                d.madvise_next = false;
                d.fadvise_sequential = true;
                add(size + ", fadvise SEQUENTIAL on the file", d);
            }
            if (w == 1 && !aligned) {
                d.fadvise_ahead = 1;
                d.populate = false;
                add(size + ", fadvise WILLNEED next, no populate", d);
            }
        }
    }
    add("whole book, no advice", whole_book());
    v.push_back({"cat", cat, false});
    best_of(v, master, work, o.rounds, cache_start::cold);
    print_table(v, o.cold_records, v.back());
    std::fflush(stdout);
}

// The cold designs: the library's today (4 MiB aligned windows, each made
// writable in one call) with ways of asking for what comes next, and the
// design that stores only the values that change, with none.
std::vector<std::pair<std::string, loop_design>> cold_designs() {
    const loop_design d = aligned_4mib();
    const std::string base = "4 MiB, populate write";
    std::vector<std::pair<std::string, loop_design>> designs{{base, d}};
    loop_design ahead = d;
    ahead.fadvise_ahead = 1;
    designs.push_back({base + ", fadvise WILLNEED next", ahead});
    loop_design sequential = d;
    sequential.fadvise_sequential = true;
    designs.push_back({base + ", fadvise SEQUENTIAL", sequential});
    loop_design read = d;
    read.populate_read = true;
    designs.push_back({base + ", populate read first", read});
    designs.push_back({base + ", MADV_HUGEPAGE", aligned_4mib_hugepage()});
    loop_design large = d;
    large.window = 16 * mib;
    designs.push_back({"16 MiB, populate write", large});
    loop_design changed = d;
    changed.populate = false;
    changed.changed_only = true;
    designs.push_back({"4 MiB, changed values only", changed});
    changed.hugepage = true;
    designs.push_back({"4 MiB, changed values only, MADV_HUGEPAGE", changed});
    return designs;
}

// Cold runs, each on a fresh copy dropped from the cache, against cat: the
// pass and the designs; with `fragmenting`, each also right after the 1 MiB
// window loop ran warm over another copy of the book (at `other`) that was
// then deleted.
void cold_states(const options& o, const fs::path& master, const fs::path& work,
                 const fs::path& other, bool fragmenting) {
    const auto fragment = [master, other] {
        fresh_copy(master, other, cache_start::written);
        bare_loop(other, {});
        fs::remove(other);
    };
    const std::size_t states = fragmenting ? 2 : 1;
    std::vector<variant> v;
    const auto add = [&](variant plain) {
        v.push_back(plain);
        if (fragmenting) {
            plain.name += ", after a loop";
            v.push_back(after(plain, fragment));
        }
    };
    add({"pass", timed([](const fs::path& p) { library_pass(p, true); })});
    add({"cat", cat, false});
    for (const auto& [name, d] : cold_designs()) {
        const loop_design design = d;
        add({name, timed([design](const fs::path& p) { bare_loop(p, design); })});
    }
    best_of(v, master, work, o.rounds, cache_start::cold);
    std::printf(
        "(x cat: unqueued, least times, as a multiple of cat's%s; median: of each round's "
        "ratio)\n",
        fragmenting ? " in the same state" : "");
    std::printf("  %-52s %8s %9s %8s %8s %8s %8s\n", "", "wall", "unqueued", "on cpu", "blocked",
                "x cat", "median");
    for (std::size_t i = 0; i < v.size(); ++i) {
        const variant& each = v[i];
        const variant& base = v[states + i % states];
        std::printf(
            "  %-52s %8.1f %9.1f %8.1f %8.1f %8.2f %8.2f\n", each.name.c_str(),
            ns_per_record(each.wall, o.cold_records), ns_per_record(each.unqueued, o.cold_records),
            ns_per_record(each.cpu, o.cold_records), ns_per_record(each.blocked, o.cold_records),
            each.unqueued / base.unqueued, median_ratio(each, base));
    }
    std::fflush(stdout);
}

// Cold, as usual and right after a warm window loop over another book that
// was then deleted, on the disk of the books' directory.
void fragmented(const options& o, const fs::path& master, const fs::path& work) {
    make_book(master, o.cold_records);
    std::printf(
        "\ncold, as usual and after a warm 1 MiB window loop over another copy, deleted: "
        "%lld records, ns per record, best of %d\n%s",
        static_cast<long long>(o.cold_records), o.rounds, columns);
    cold_states(o, master, work, master.parent_path() / "other.bin", true);
}

// Cold on a disk slower than memory: ext4 on a loop device over a FUSE file
// that serves reads at the set rate.
void slow(const options& o, const fs::path& master, const fs::path& dir) {
    make_book(master, o.cold_records);
    slow_disk disk;
    const std::int64_t book = o.cold_records * record;
    if (const std::string why = make_slow_disk(disk, dir, 2 * book + 256 * mib, o.slow_rate);
        !why.empty()) {
        std::printf("\nslow disk not measured: %s\n", why.c_str());
        return;
    }
    const fs::path work = disk.mountpoint / book_name;
    std::printf(
        "\ncold on a slow disk: %s, over a FUSE file serving reads at %.0f MB/s; %lld "
        "records, ns per record, best of %d\n%s",
        storage_of(disk.mountpoint).c_str(), o.slow_rate / 1e6,
        static_cast<long long>(o.cold_records), o.rounds, columns);
    cold_states(o, master, work, {}, false);
    fs::remove(work);
}

const char* name_of(cache_start start) {
    return start == cache_start::written   ? "warm, cached as written"
           : start == cache_start::read_in ? "warm, cached as read in"
                                           : "cold";
}

// Warm as written, warm as read in, and cold: the third costs what the
// second does where the difference is not the device but how the page cache
// holds the book.
void positioned(const options& o, const fs::path& master, const fs::path& work) {
    const std::int64_t n = o.positioned_records;
    std::printf("\npositioned calls, %lld records; ns per record, best of %d\n%s",
                static_cast<long long>(n), o.rounds, columns);
    make_book(master, n);
    for (const cache_start start :
         {cache_start::written, cache_start::read_in, cache_start::cold}) {
        std::vector<variant> v{
            {"pass, positioned", timed([](const fs::path& p) { library_pass(p, false); })},
            {"floor: pread + pwrite a record",
             timed([](const fs::path& p) { positioned_floor(p, nullptr); })},
            {"pass, positioned, stderr a terminal",
             [](const fs::path& p) { return pass_on_a_terminal(p, false); }},
        };
        best_of(v, master, work, o.rounds, start);
        std::printf("%s (x base: unqueued, as a multiple of the floor)\n", name_of(start));
        print_table(v, n, v[1]);
        print_ratio(v[2], v[0], "<= 1.01");
        fresh_copy(master, work, start);
        call_figures calls;
        const std::int64_t before = disk_reads_so_far();
        positioned_floor(work, &calls);
        std::printf(
            "  one floor run timed call by call, on the clock: pread %.0f ns, pwrite %.0f ns a "
            "record; over 50 us: %lld preads, %lld pwrites; read %.2f times the book from the "
            "device\n",
            ns_per_record(calls.read_seconds, n), ns_per_record(calls.write_seconds, n),
            static_cast<long long>(calls.slow_reads), static_cast<long long>(calls.slow_writes),
            static_cast<double>(disk_reads_so_far() - before) / static_cast<double>(n * record));
        std::fflush(stdout);
    }
}

// A second run with the same thresholds changes no byte; the pages it leaves
// dirty are written to the disk again all the same.
void dirty(const fs::path& master, const fs::path& work) {
    constexpr std::int64_t n = 1'000'000;
    make_book(master, n);
    std::printf("\npages left dirty by a second run with the same thresholds, %lld records\n",
                static_cast<long long>(n));
    loop_design changed_only;
    changed_only.populate = false;
    changed_only.changed_only = true;
    const fs::path again = work.parent_path() / ".again";
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> runs{
        {"the pass", [](const fs::path& p) { library_pass(p, true); }},
        {"the pass, positioned", [](const fs::path& p) { library_pass(p, false); }},
        {"window loop", [](const fs::path& p) { bare_loop(p, {}); }},
        {"window loop, changed values only, no populate",
         [changed_only](const fs::path& p) { bare_loop(p, changed_only); }},
    };
    for (const auto& [name, run] : runs) {
        fresh_copy(master, work, cache_start::written);
        run(work);
        fresh_copy(work, again, cache_start::written);
        run(again);
        const cache_state state = cache_state_of(again);
        if (!state.known) {
            std::printf("  not measured: no cachestat call on this kernel\n");
            break;
        }
        std::printf("  %-47s %8lld of %lld pages (%.1f %%)\n", name,
                    static_cast<long long>(state.dirty), static_cast<long long>(state.pages),
                    100.0 * static_cast<double>(state.dirty) / static_cast<double>(state.pages));
    }
    fs::remove(again);
    std::fflush(stdout);
}

// booklearn on `book` (named as booklearn expects), interrupted with SIGINT
// once half of the book's pages are dirty: the pass's own progress, read from
// the page cache, not a guess at its speed.
struct interrupted_run {
    std::int64_t at = -1;  // the record its line names; -1 when not interrupted
    std::int64_t count = 0;
    std::string said;  // its line, or why it was not interrupted
};

interrupted_run interrupt_at_half(const fs::path& book) {
    const fs::path dir = book.parent_path();
    const fs::path input = dir / ".input";
    const fs::path errors = dir / ".errors";
    std::ofstream(input) << answers;
    const cache_state start = cache_state_of(book);
    if (!start.known) {
        return {-1, 0, "no cachestat call on this kernel to follow the pass by"};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        const int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir(dir.c_str()) != 0 || in < 0 || null < 0 || error < 0 || dup2(in, 0) < 0 ||
            dup2(null, 1) < 0 || dup2(error, 2) < 0) {
            _exit(126);
        }
        execl(BOOKLEARN_BINARY, BOOKLEARN_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        fail("cannot start booklearn");
    }
    bool sent = false;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (!sent && cache_state_of(book).dirty * 2 >= start.pages) {
            kill(pid, SIGINT);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    std::ifstream in(errors);
    interrupted_run run;
    std::getline(in, run.said);
    // "booklearn: interrupted; N of M records updated; ..."
    const std::string said_at = "interrupted; ";
    const auto at = run.said.find(said_at);
    const auto of = run.said.find(" of ", at == std::string::npos ? 0 : at);
    if (!WIFSIGNALED(status) || at == std::string::npos || of == std::string::npos) {
        if (run.said.empty()) {
            run.said = "the pass ended before half the book was dirty";
        }
        return run;
    }
    run.at = std::atoll(run.said.c_str() + at + said_at.size());
    run.count = std::atoll(run.said.c_str() + of + 4);
    return run;
}

// A run on a fresh copy of `source`, written back: the share of the book's
// pages it leaves dirty, and whether it moved the modification time.
struct dirtied {
    double share = -1;  // -1: not measured, no cachestat call
    bool mtime_moved = false;
};

dirtied dirtied_by(const std::function<void(const fs::path&)>& run, const fs::path& source,
                   const fs::path& work) {
    fresh_copy(source, work, cache_start::written);
    const auto before = fs::last_write_time(work);
    // Longer than the file system's clock step, so that a touch shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run(work);
    const cache_state state = cache_state_of(work);
    dirtied d;
    d.mtime_moved = fs::last_write_time(work) != before;
    if (state.known && state.pages > 0) {
        d.share = static_cast<double>(state.dirty) / static_cast<double>(state.pages);
    }
    return d;
}

std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, share < 0 ? "not measured" : "%.1f %%", 100 * share);
    return text;
}

std::string times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fx", ratio);
    return text;
}

// The positioned path on the bench's FUSE passthrough against one 20-byte
// pread and one 20-byte pwrite a record, first pass and rerun, with the
// requests that reached the file system. Empty rows when it cannot be mounted.
struct fuse_figures {
    std::string skipped;  // why not measured
    double first = 0;     // x the record loop, least unqueued times
    double rerun = 0;
    double first_median = 0;  // the median of the rounds' ratios
    double rerun_median = 0;
    request_counts first_requests;
    request_counts rerun_requests;
};

fuse_figures on_fuse(const options& o, const fs::path& dir) {
    fuse_figures f;
    const std::int64_t n = o.fuse_records;
    const fs::path master = dir / "fuse_master.bin";
    const fs::path updated = dir / "fuse_updated.bin";
    const fs::path backing = dir / "fuse_backing.bin";
    make_book(master, n);
    fs::copy_file(master, updated, fs::copy_options::overwrite_existing);
    library_pass(updated, true);
    fs::copy_file(master, backing, fs::copy_options::overwrite_existing);
    fuse_disk disk;
    f.skipped = mount_bench_fs(disk, backing, dir / "fuse", 0, false);
    if (!f.skipped.empty()) {
        return f;
    }
    std::vector<variant> v{
        {"pass, positioned on FUSE, first",
         timed([](const fs::path& p) { library_pass(p, true); })},
        on_copy_of({"pass, positioned on FUSE, rerun",
                    timed([](const fs::path& p) { library_pass(p, true); })},
                   updated),
        {"record loop: 20-byte pread + 20-byte pwrite",
         timed([](const fs::path& p) { positioned_floor(p, nullptr, true); })},
    };
    best_of(v, master, backing, o.rounds, cache_start::written, disk.file);
    std::printf(
        "on the bench's FUSE passthrough, %lld records (x base: unqueued, as a multiple of "
        "the record loop)\n",
        static_cast<long long>(n));
    print_table(v, n, v[2]);
    f.first = v[0].unqueued / v[2].unqueued;
    f.rerun = v[1].unqueued / v[2].unqueued;
    f.first_median = median_ratio(v[0], v[2]);
    f.rerun_median = median_ratio(v[1], v[2]);
    const auto counted = [&](const fs::path& source) {
        fresh_copy(source, backing, cache_start::written);
        const request_counts before = counts_of(disk);
        library_pass(disk.file, true);
        request_counts after = counts_of(disk);
        after.reads -= before.reads;
        after.writes -= before.writes;
        after.bytes_read -= before.bytes_read;
        after.bytes_written -= before.bytes_written;
        return after;
    };
    f.first_requests = counted(master);
    f.rerun_requests = counted(updated);
    for (const auto& [name, r] :
         {std::pair{"first pass", f.first_requests}, std::pair{"rerun", f.rerun_requests}}) {
        std::printf(
            "  requests the file system served, %s: %lld reads (%lld bytes), %lld writes "
            "(%lld bytes)\n",
            name, static_cast<long long>(r.reads), static_cast<long long>(r.bytes_read),
            static_cast<long long>(r.writes), static_cast<long long>(r.bytes_written));
    }
    fs::remove(master);
    fs::remove(updated);
    return f;
}

// What only writing the values that change brings, each figure measured side
// by side in one run; then the table of targets.
void targets(const options& o, const fs::path& master, const fs::path& work) {
    const std::int64_t n = o.target_records;
    const fs::path dir = master.parent_path();
    const fs::path updated = dir / "updated.bin";
    make_book(master, n);
    fs::copy_file(master, updated, fs::copy_options::overwrite_existing);
    library_pass(updated, true);
    std::printf(
        "\ntargets: a first pass, a rerun with the same thresholds, an interrupted "
        "pass; %lld records, warm, best of %d\n%s",
        static_cast<long long>(n), o.rounds, columns);

    std::vector<variant> speed{
        {"pass, first", timed([](const fs::path& p) { library_pass(p, true); })},
        {"window loop", timed([](const fs::path& p) { bare_loop(p, {}); })},
        {"window loop, the pass's rule without a branch", timed([](const fs::path& p) {
             loop_design design;
             design.pass_rule = true;
             bare_loop(p, design);
         })},
        on_copy_of({"pass, rerun", timed([](const fs::path& p) { library_pass(p, true); })},
                   updated),
    };
    best_of(speed, master, work, o.rounds, cache_start::written);
    std::printf("cached as written (x base: unqueued, as a multiple of the window loop)\n");
    print_table(speed, n, speed[1]);

    const auto mapped = [](const fs::path& p) { library_pass(p, true); };
    const auto positioned = [](const fs::path& p) { library_pass(p, false); };
    const dirtied first = dirtied_by(mapped, master, work);
    const dirtied rerun = dirtied_by(mapped, updated, work);
    const dirtied rerun_positioned = dirtied_by(positioned, updated, work);
    std::printf("pages left dirty, and the modification time:\n");
    for (const auto& [name, d] :
         {std::pair{"first pass, mapped", first}, std::pair{"rerun, mapped", rerun},
          std::pair{"rerun, positioned", rerun_positioned}}) {
        std::printf("  %-47s %10s, mtime %s\n", name, percent(d.share).c_str(),
                    d.mtime_moved ? "moved" : "unchanged");
    }

    fresh_copy(master, work, cache_start::written);
    const interrupted_run cut = interrupt_at_half(work);
    std::string interrupted_figure = "not measured: " + cut.said;
    if (cut.at >= 0) {
        const fs::path half = dir / "interrupted.bin";
        fs::copy_file(work, half, fs::copy_options::overwrite_existing);
        const dirtied again = dirtied_by(mapped, half, work);
        if (!same_bytes(work, updated)) {
            fail("the rerun after an interruption leaves another book than one pass");
        }
        const dirtied again_positioned = dirtied_by(positioned, half, work);
        const double left = static_cast<double>(cut.count - cut.at) / static_cast<double>(n);
        std::printf(
            "booklearn interrupted at record %lld of %lld: %s of the records left to do; "
            "the rerun dirtied %s of the book's pages mapped, %s positioned\n",
            static_cast<long long>(cut.at), static_cast<long long>(cut.count),
            percent(left).c_str(), percent(again.share).c_str(),
            percent(again_positioned.share).c_str());
        interrupted_figure = percent(again.share) + " (" + percent(left).c_str() + " left)";
        fs::remove(half);
    } else {
        std::printf("booklearn was not interrupted at half: %s\n", cut.said.c_str());
    }
    std::fflush(stdout);

    const fuse_figures fuse = on_fuse(o, dir);
    if (!fuse.skipped.empty()) {
        std::printf("FUSE passthrough not measured: %s\n", fuse.skipped.c_str());
    }

    const auto ratios = [](const variant& a, const variant& b) {
        return times(a.unqueued / b.unqueued) + " (median " + times(median_ratio(a, b)) + ")";
    };
    const std::string not_on_fuse = "not measured";
    const std::vector<std::array<std::string, 4>> rows{
        {"rerun, same thresholds, mapped", "<= 2 % pages dirty, mtime unchanged", "100 %",
         percent(rerun.share) + ", mtime " + (rerun.mtime_moved ? "moved" : "unchanged")},
        {"rerun time, warm, x first pass", "<= 0.6x", "0.93x", ratios(speed[3], speed[0])},
        {"interrupted at half, then rerun", "dirties at most the half left", "the whole book",
         interrupted_figure},
        {"first pass, warm, x 1 MiB window loop", "<= 1.15x", "1.0-1.2x",
         ratios(speed[0], speed[1])},
        {"the same, x that loop with a branchless rule", "", "", ratios(speed[0], speed[2])},
        {"FUSE positioned, first, x record loop", "<= 0.05x", "1.02x",
         fuse.skipped.empty() ? times(fuse.first) + " (median " + times(fuse.first_median) + ")"
                              : not_on_fuse},
        {"FUSE positioned, rerun, x record loop", "<= 0.02x, no write request",
         "1.03x, 100,000 writes",
         fuse.skipped.empty() ? times(fuse.rerun) + " (median " + times(fuse.rerun_median) + "), " +
                                    std::to_string(fuse.rerun_requests.writes) + " writes"
                              : not_on_fuse},
    };
    std::printf("\n  %-40s %-37s %-22s %s\n", "what", "target", "before", "now");
    for (const auto& row : rows) {
        std::printf("  %-40s %-37s %-22s %s\n", row[0].c_str(), row[1].c_str(), row[2].c_str(),
                    row[3].c_str());
    }
    std::printf("  (the ratios: of the least unqueued times; the median of each round's ratio)\n");
    fs::remove(updated);
    std::fflush(stdout);
}

void memory(const options& o, const fs::path& master, const fs::path& work) {
    make_book(master, o.cold_records);
    std::printf(
        "\nbooklearn's memory, %lld records: peak resident (ru_maxrss), and the sampled peaks "
        "of private\n(RssAnon) and file-backed (RssFile: the program, its libraries and the "
        "mapped window, pages of the page cache) memory\n",
        static_cast<long long>(o.cold_records));
    for (const bool is_cold : {false, true}) {
        fresh_copy(master, work, is_cold ? cache_start::cold : cache_start::written);
        const child_result run = run_child(work.parent_path(), {BOOKLEARN_BINARY}, answers, true);
        if (run.status != 0) {
            fail("booklearn failed");
        }
        std::printf(
            "  %s: peak %ld KiB, private %ld KiB (target <= 8192), file-backed %ld KiB; read "
            "%.3f times the book from the device\n",
            is_cold ? "cold" : "warm", run.peak_kib, run.peak_anon_kib, run.peak_file_kib,
            static_cast<double>(run.disk_reads) / static_cast<double>(o.cold_records * record));
    }
    std::fflush(stdout);
}

// Calls by name, from `strace -c -f`; empty when it did not run.
std::map<std::string, long> calls_of(const fs::path& dir) {
    const fs::path summary = dir / ".strace";
    std::map<std::string, long> calls;
    if (run_child(dir, {"strace", "-c", "-f", "-o", summary.string(), BOOKLEARN_BINARY}, answers)
            .status != 0) {
        return calls;
    }
    std::ifstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (words.size() >= 5 && std::isdigit(static_cast<unsigned char>(words[0][0])) != 0) {
            calls[words.back()] = std::atol(words[3].c_str());
        }
    }
    return calls;
}

// The difference between books of n and 2n records, so that start-up drops out.
void calls(const fs::path& work) {
    constexpr std::int64_t n = 1'000'000;
    std::printf(
        "\nbooklearn's system calls for each MiB of book (strace -c, %lld and %lld "
        "records):",
        static_cast<long long>(n), static_cast<long long>(2 * n));
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
        std::printf(" not counted, no strace\n");
        return;
    }
    make_book(work, n);
    const auto small = calls_of(work.parent_path());
    make_book(work, 2 * n);
    const auto large = calls_of(work.parent_path());
    if (small.empty() || large.empty()) {
        std::printf(" not counted, strace failed\n");
        return;
    }
    const double extra_mib = static_cast<double>(n * record) / static_cast<double>(mib);
    for (const auto& [name, count] : large) {
        const auto before = small.find(name);
        const long more = count - (before == small.end() ? 0 : before->second);
        if (more != 0) {
            std::printf(" %s %.2f", name.c_str(), static_cast<double>(more) / extra_mib);
        }
    }
    std::printf("\n");
    fs::remove(work);
}

std::vector<std::int64_t> counts_of(const std::string& list) {
    std::vector<std::int64_t> counts;
    std::istringstream in(list);
    for (std::string each; std::getline(in, each, ',');) {
        counts.push_back(static_cast<std::int64_t>(std::atof(each.c_str())));
    }
    return counts;
}

const char* const usage =
    "usage: pass_bench [--warm N,N,...] [--cold N] [--positioned N] [--targets N] [--fuse N]\n"
    "                  [--slow-rate MB/S] [--rounds R] [--dir DIR]\n"
    "                  [--parts warm,cold,study,positioned,dirty,memory,calls,targets,\n"
    "                           fragmented,slow]\n"
    "defaults: --warm 1e6,1e7,1e8 --cold 1e7 --positioned 1e6 --targets 1e7 --fuse 1e5\n"
    "--slow-rate 1000 --rounds 3, the temp directory, every part but study\n";

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--warm" && !value.empty()) {
            o.warm_records = counts_of(value);
        } else if (arg == "--cold" && !value.empty()) {
            o.cold_records = counts_of(value).at(0);
        } else if (arg == "--targets" && !value.empty()) {
            o.target_records = counts_of(value).at(0);
        } else if (arg == "--fuse" && !value.empty()) {
            o.fuse_records = counts_of(value).at(0);
        } else if (arg == "--slow-rate" && !value.empty()) {
            o.slow_rate = std::atof(value.c_str()) * 1e6;
        } else if (arg == "--positioned" && !value.empty()) {
            o.positioned_records = counts_of(value).at(0);
        } else if (arg == "--rounds" && !value.empty()) {
            o.rounds = std::atoi(value.c_str());
        } else if (arg == "--dir" && !value.empty()) {
            o.dir = value;
        } else if (arg == "--parts" && !value.empty()) {
            o.parts.clear();
            std::istringstream in(value);
            for (std::string part; std::getline(in, part, ',');) {
                o.parts.insert(part);
            }
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
        ++i;
    }
    const bool counts_ok =
        std::all_of(o.warm_records.begin(), o.warm_records.end(), [](auto n) { return n > 0; });
    if (!counts_ok || o.cold_records < 1 || o.positioned_records < 1 || o.target_records < 1 ||
        o.fuse_records < 1 || o.slow_rate <= 0 || o.rounds < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    const fs::path dir = make_temp_dir(o.dir, "pass_bench");
    const fs::path master = dir / "master.bin";
    const fs::path work = dir / "work" / book_name;
    fs::create_directories(work.parent_path());

    std::printf("machine: %s\n", machine().c_str());
    std::printf("books in %s: %s\n", dir.c_str(), storage_of(dir).c_str());
    std::fflush(stdout);
    if (o.parts.count("calls") != 0) {
        calls(work);
    }
    if (o.parts.count("memory") != 0) {
        memory(o, master, work);
    }
    if (o.parts.count("dirty") != 0) {
        dirty(master, work);
    }
    if (o.parts.count("positioned") != 0) {
        positioned(o, master, work);
    }
    if (o.parts.count("study") != 0) {
        study(o, master, work);
    }
    if (o.parts.count("cold") != 0) {
        cold(o, master, work);
    }
    if (o.parts.count("targets") != 0) {
        targets(o, master, work);
    }
    if (o.parts.count("fragmented") != 0) {
        fragmented(o, master, work);
    }
    if (o.parts.count("slow") != 0) {
        slow(o, master, dir);
    }
    if (o.parts.count("warm") != 0) {
        warm(o, master, work);
    }
    fs::remove_all(dir);
    return 0;
}
