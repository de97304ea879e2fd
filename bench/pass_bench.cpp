// Times the update pass against what bounds it, warm and cold in the page
// cache, through views and positioned calls, on FUSE and on a slow disk;
// each run on a fresh copy of the book, least of interleaved rounds, in ns
// per record. What the pass costs besides time is pass_costs'. README.md
// next to this file says what each figure is.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "book/book.h"
#include "booklearn/update.h"
#include "mounts.h"
#include "pass_designs.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t record = record_size;

volatile std::uint32_t read_differs;  // so that the reads of the mapped read loop are kept

// One load and one store a record, over the whole records in [from, to),
// with the pass's rule.
void grade(char* bytes, std::int64_t from, std::int64_t to) {
    for (std::int64_t at = from; at + record <= to; at += record) {
        std::int32_t frequency;
        std::memcpy(&frequency, bytes + at + 12, 4);  // the bench runs little-endian
        const std::int32_t value = learning_value_for(frequency, t1, t2, t3);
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

// The pass's design with nothing else: 1 MiB windows mapped shared one after
// another, each beginning at the page that holds the first record not yet
// graded, MADV_SEQUENTIAL, made writable in one call; each record graded in
// the window that holds all of it, with no check.
void window_loop(const fs::path& path) {
    const int fd = open_or_fail(path, O_RDWR);
    const std::int64_t size = size_of(fd);
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    std::int64_t next = 0;
    while (next + record <= size) {
        const std::int64_t offset = next - next % page;
        const std::int64_t length = std::min(mib, size - offset);
        void* mapped = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE,
                            MAP_SHARED, fd, offset);
        if (mapped == MAP_FAILED) {
            fail("mmap failed");
        }
        char* base = static_cast<char*>(mapped);
        (void)madvise(base, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
        (void)madvise(base, static_cast<std::size_t>(length), MADV_POPULATE_WRITE);
        const std::int64_t end = offset + length;
        grade(base - offset, next, end);
        munmap(base, static_cast<std::size_t>(length));
        next += (end - next) / record * record;
    }
    close(fd);
}

// The floors of a pass through one mapping of the whole book: made writable
// at once and every value stored (a first pass can be no faster), or read in
// at once and every record read, nothing stored (nor can a rerun).
void whole_book_loop(const fs::path& path, bool storing) {
    const int fd = open_or_fail(path, storing ? O_RDWR : O_RDONLY);
    const std::int64_t size = size_of(fd);
    const auto length = static_cast<std::size_t>(size);
    void* mapped =
        mmap(nullptr, length, storing ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        fail("mmap failed");
    }
    char* bytes = static_cast<char*>(mapped);
    (void)madvise(bytes, length, storing ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
    if (storing) {
        grade(bytes, 0, size);
    } else {
        std::uint32_t differs = 0;
        for (std::int64_t at = 0; at + record <= size; at += record) {
            ask_for_line_ahead(bytes + at);
            differs |= static_cast<std::uint32_t>(
                learning_value_for(stored_frequency(bytes + at), t1, t2, t3) ^
                stored_learning_value(bytes + at));
        }
        read_differs = differs;
    }
    munmap(bytes, length);
    close(fd);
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
        measured([&] { grade(bytes.data(), 0, static_cast<std::int64_t>(bytes.size())); });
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
        const std::int32_t value = learning_value_for(frequency, t1, t2, t3);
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

void print_ratio(const variant& a, const variant& b) {
    std::printf("  %s / %s: %.2f on the clock, %.2f unqueued\n", a.name.c_str(), b.name.c_str(),
                a.wall / b.wall, a.unqueued / b.unqueued);
}

// The least unqueued times' ratio, and the median of each round's.
std::string ratios(const variant& a, const variant& b) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3fx (median %.3fx)", a.unqueued / b.unqueued,
                  median_ratio(a, b));
    return text;
}

struct options {
    std::vector<std::int64_t> warm_records{1'000'000, 10'000'000, 100'000'000};
    std::int64_t cold_records = 10'000'000;
    std::int64_t positioned_records = 1'000'000;
    std::int64_t rerun_records = 10'000'000;
    std::int64_t fuse_records = 100'000;
    double slow_rate = 1e9;  // bytes a second of the slow disk
    int rounds = 3;
    fs::path dir = fs::temp_directory_path();
    std::set<std::string> parts{"warm",    "cold", "positioned", "rerun",
                                "designs", "fuse", "fragmented", "slow"};
};

variant pass_row() {
    return {"pass", timed([](const fs::path& p) { library_pass(p, true); })};
}

// The pass, the window loop, cat, the read loop; warm, the memory loop too.
std::vector<variant> comparisons(bool cold) {
    std::vector<variant> v{
        pass_row(),
        {"window loop", timed(window_loop)},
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
        print_ratio(v[0], v[1]);
        print_ratio(v.back(), v[0]);
        v.resize(2);
        for (variant& each : v) {
            each = {each.name, each.run, each.writes};
        }
        best_of(v, master, work, o.rounds, cache_start::read_in);
        std::printf("%lld records, cached as read in, as after bookinfo or a cold run\n",
                    static_cast<long long>(records));
        print_table(v, records, v[1]);
        print_ratio(v[0], v[1]);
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
    print_table(v, o.cold_records, v[2]);
    print_ratio(v[0], v[2]);
    const double bytes = static_cast<double>(o.cold_records * record);
    std::printf("  cat reads %.0f MB/s cold\n", bytes / 1e6 / v[2].wall);
    std::fflush(stdout);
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
        print_ratio(v[2], v[0]);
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

// A book of `records` at `master`, and a copy of it the pass has updated
// already, next to it, for reruns: the copy's path.
fs::path book_and_its_update(const fs::path& master, std::int64_t records) {
    const fs::path updated = master.parent_path() / "updated.bin";
    make_book(master, records);
    fs::copy_file(master, updated, fs::copy_options::overwrite_existing);
    library_pass(updated, true);
    return updated;
}

// A first pass, the window loop, and a rerun with the same thresholds on a
// copy of a book the pass has updated already, warm (cached as written).
void rerun(const options& o, const fs::path& master, const fs::path& work) {
    const std::int64_t n = o.rerun_records;
    const fs::path updated = book_and_its_update(master, n);
    std::printf(
        "\nrerun: a first pass and a rerun with the same thresholds; %lld records, warm, "
        "best of %d\n%s",
        static_cast<long long>(n), o.rounds, columns);
    std::vector<variant> v{
        {"pass, first", timed([](const fs::path& p) { library_pass(p, true); })},
        {"window loop", timed(window_loop)},
        on_copy_of({"pass, rerun", timed([](const fs::path& p) { library_pass(p, true); })},
                   updated),
    };
    best_of(v, master, work, o.rounds, cache_start::written);
    std::printf("cached as written (x base: unqueued, as a multiple of the window loop)\n");
    print_table(v, n, v[1]);
    std::printf("  rerun / first: %s\n", ratios(v[2], v[0]).c_str());
    std::printf("  first / window loop: %s\n", ratios(v[0], v[1]).c_str());
    std::printf("  (of the least unqueued times; the median of each round's ratio)\n");
    fs::remove(updated);
    std::fflush(stdout);
}

// The pass's design and each variant of it tried, side by side with the
// library's pass: first pass and rerun warm (cached as written), and cold.
void designs(const options& o, const fs::path& master, const fs::path& work) {
    const std::int64_t n = o.rerun_records;
    const fs::path updated = book_and_its_update(master, n);
    std::printf(
        "\ndesigns: the pass's design and the variants tried, as loops of their own; %lld "
        "records, best of %d\n(ns per record, unqueued)\n",
        static_cast<long long>(n), o.rounds);
    const std::vector<pass_design> tried = pass_designs();
    std::vector<std::vector<variant>> states;
    for (int state = 0; state < 3; ++state) {
        std::vector<variant> v{pass_row()};
        for (const pass_design& d : tried) {
            v.push_back({d.name, timed([d](const fs::path& p) { run_design(d, p); })});
        }
        v.push_back({"floor: whole book writable, every value stored",
                     timed([](const fs::path& p) { whole_book_loop(p, true); })});
        v.push_back({"floor: whole book read in, every record read",
                     timed([](const fs::path& p) { whole_book_loop(p, false); }), false});
        if (state == 1) {
            for (variant& each : v) {
                each = on_copy_of(each, updated);
            }
        }
        best_of(v, master, work, o.rounds, state == 2 ? cache_start::cold : cache_start::written);
        states.push_back(v);
    }
    std::printf("  %-54s %7s %6s %7s %6s %7s %6s %10s\n", "", "first", "x pass", "rerun", "x pass",
                "cold", "x pass", "mapped");
    for (std::size_t i = 0; i < states[0].size(); ++i) {
        std::printf("  %-54s", states[0][i].name.c_str());
        for (const auto& v : states) {
            std::printf(" %7.2f %6.2f", ns_per_record(v[i].unqueued, n), median_ratio(v[i], v[0]));
        }
        if (i == 0 || i > tried.size()) {
            std::printf("\n");
        } else {
            const auto bytes = mapped_at_once(tried[i - 1], n * record);
            std::printf(" %6.1f MiB\n", static_cast<double>(bytes) / static_cast<double>(mib));
        }
    }
    std::printf(
        "  (x pass: the median of each round's ratio to the library's pass in the same state;\n"
        "  mapped: the book's bytes mapped at once)\n");
    fs::remove(updated);
    std::fflush(stdout);
}

// The positioned path on the bench's FUSE passthrough against one 20-byte
// pread and one 20-byte pwrite a record, first pass and rerun.
void on_fuse(const options& o, const fs::path& dir) {
    const std::int64_t n = o.fuse_records;
    fuse_books books;
    if (const std::string why = mount_fuse_books(books, dir, n); !why.empty()) {
        std::printf("\nFUSE passthrough not measured: %s\n", why.c_str());
        return;
    }
    std::vector<variant> v{
        {"pass, positioned on FUSE, first",
         timed([](const fs::path& p) { library_pass(p, true); })},
        on_copy_of({"pass, positioned on FUSE, rerun",
                    timed([](const fs::path& p) { library_pass(p, true); })},
                   books.updated),
        {"record loop: 20-byte pread + 20-byte pwrite",
         timed([](const fs::path& p) { positioned_floor(p, nullptr, true); })},
    };
    best_of(v, books.master, books.backing, o.rounds, cache_start::written, books.disk.file);
    std::printf(
        "\non the bench's FUSE passthrough, %lld records, best of %d (x base: unqueued, as a "
        "multiple of the record loop)\n",
        static_cast<long long>(n), o.rounds);
    print_table(v, n, v[2]);
    std::printf("  first / record loop: %s\n", ratios(v[0], v[2]).c_str());
    std::printf("  rerun / record loop: %s\n", ratios(v[1], v[2]).c_str());
    fs::remove(books.master);
    fs::remove(books.updated);
    std::fflush(stdout);
}

// Cold runs, each on a fresh copy dropped from the cache: the pass against
// cat; with `fragmenting`, each also right after the window loop ran warm
// over another copy of the book (at `other`) that was then deleted.
void cold_states(const options& o, const fs::path& master, const fs::path& work,
                 const fs::path& other, bool fragmenting) {
    const auto fragment = [master, other] {
        fresh_copy(master, other, cache_start::written);
        window_loop(other);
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
    add(pass_row());
    add({"cat", cat, false});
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

const char* const usage =
    "usage: pass_bench [--warm N,N,...] [--cold N] [--positioned N] [--rerun N] [--fuse N]\n"
    "                  [--slow-rate MB/S] [--rounds R] [--dir DIR]\n"
    "                  [--parts warm,cold,positioned,rerun,designs,fuse,fragmented,slow]\n"
    "defaults: --warm 1e6,1e7,1e8 --cold 1e7 --positioned 1e6 --rerun 1e7 --fuse 1e5\n"
    "--slow-rate 1000 --rounds 3, the temp directory, every part\n";

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--warm" && !value.empty()) {
            o.warm_records = record_counts(value);
        } else if (arg == "--cold" && !value.empty()) {
            o.cold_records = record_counts(value).at(0);
        } else if (arg == "--rerun" && !value.empty()) {
            o.rerun_records = record_counts(value).at(0);
        } else if (arg == "--fuse" && !value.empty()) {
            o.fuse_records = record_counts(value).at(0);
        } else if (arg == "--slow-rate" && !value.empty()) {
            o.slow_rate = std::atof(value.c_str()) * 1e6;
        } else if (arg == "--positioned" && !value.empty()) {
            o.positioned_records = record_counts(value).at(0);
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
    if (!counts_ok || o.cold_records < 1 || o.positioned_records < 1 || o.rerun_records < 1 ||
        o.fuse_records < 1 || o.slow_rate <= 0 || o.rounds < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    const auto [dir, master, work] = start_bench(o.dir, "pass_bench");
    if (o.parts.count("positioned") != 0) {
        positioned(o, master, work);
    }
    if (o.parts.count("cold") != 0) {
        cold(o, master, work);
    }
    if (o.parts.count("rerun") != 0) {
        rerun(o, master, work);
    }
    if (o.parts.count("designs") != 0) {
        designs(o, master, work);
    }
    if (o.parts.count("fuse") != 0) {
        on_fuse(o, dir);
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
