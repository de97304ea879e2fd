// Times the update pass against what bounds it, warm and cold in the page
// cache, each run on a fresh copy of the book, best of interleaved rounds, in
// ns per record; and what else the pass costs: private memory, system calls,
// pages left dirty. README.md next to this file says what each figure is.
//
// The library is reached only through open_book_file, update_book and
// use_mapped_views; everything else here is the bench's own.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "bench_support.h"
#include "book.h"
#include "sample_book.h"
#include "update.h"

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
// `changed_only` stores only a value that differs.
void grade(char* bytes, std::int64_t from, std::int64_t to, bool changed_only) {
    for (std::int64_t at = from; at + record <= to; at += record) {
        std::int32_t frequency;
        std::memcpy(&frequency, bytes + at + 12, 4);  // the bench runs little-endian
        const std::int32_t value = value_for(frequency);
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
    // Windows at multiples of their size, one page longer for the record
    // that crosses the end; else each begins at the page of the next record.
    bool aligned = false;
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
        if (design.populate) {
            (void)madvise(base, static_cast<std::size_t>(length), MADV_POPULATE_WRITE);
        }
        grade(base - offset, next, end, design.changed_only);
        munmap(base, static_cast<std::size_t>(length));
        next = after;
    }
    close(fd);
}

void library_pass(const fs::path& path, bool views) {
    use_mapped_views(views);
    open_outcome book = open_book_file(path.c_str(), book_access::read_write);
    if (book.result != open_result::opened ||
        update_book(std::move(book.file), {t1, t2, t3}).status != exit_updated) {
        fail("the pass failed on " + path.string());
    }
    use_mapped_views(true);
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

void positioned_floor(const fs::path& path, call_figures* calls) {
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
        if (pwrite(fd, &value, 4, at + 16) != 4) {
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
    bool writes = true;  // leaves the updated book, checked against the first variant's
    // The least of each over the rounds.
    double wall = 1e300;
    double unqueued = 1e300;
    double cpu = 1e300;
    double blocked = 1e300;
};

template <class F>
std::function<timing(const fs::path&)> timed(F work) {
    return [work](const fs::path& path) { return measured([&] { work(path); }); };
}

// Every variant `rounds` times, interleaved, each run on a fresh copy, warm or
// cold; keeps the best times of each.
void best_of(std::vector<variant>& variants, const fs::path& master, const fs::path& work,
             int rounds, cache_start start) {
    const fs::path reference = work.parent_path() / ".reference";
    std::int64_t cached_before = 0;
    std::int64_t pages = 0;
    for (int round = 0; round < rounds; ++round) {
        for (variant& v : variants) {
            fresh_copy(master, work, start);
            const cache_state state = cache_state_of(work);
            cached_before = std::max(cached_before, state.cached);
            pages = state.pages;
            const timing t = v.run(work);
            v.wall = std::min(v.wall, t.wall);
            v.unqueued = std::min(v.unqueued, t.unqueued());
            v.cpu = std::min(v.cpu, t.cpu);
            v.blocked = std::min(v.blocked, t.blocked());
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
    int rounds = 3;
    fs::path dir = fs::temp_directory_path();
    std::set<std::string> parts{"warm", "cold", "positioned", "dirty", "memory", "calls"};
};

loop_design aligned_4mib() {
    loop_design d;
    d.window = 4 * mib;
    d.aligned = true;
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
        v.resize(4);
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
    print_table(v, o.cold_records, v[4]);
    print_ratio(v[0], v[4], "<= 1.3");
    const double bytes = static_cast<double>(o.cold_records * record);
    std::printf("  cat reads %.0f MB/s cold\n", bytes / 1e6 / v[4].wall);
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
    "usage: pass_bench [--warm N,N,...] [--cold N] [--positioned N] [--rounds R]\n"
    "                  [--dir DIR] [--parts warm,cold,study,positioned,dirty,memory,calls]\n"
    "defaults: --warm 1e6,1e7,1e8 --cold 1e7 --positioned 1e6 --rounds 3, the temp\n"
    "directory, every part but study\n";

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
    if (!counts_ok || o.cold_records < 1 || o.positioned_records < 1 || o.rounds < 1) {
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
    if (o.parts.count("warm") != 0) {
        warm(o, master, work);
    }
    fs::remove_all(dir);
    return 0;
}
