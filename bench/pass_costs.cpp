// Counts what the update pass costs besides time: the pages of the book it
// leaves dirty (first pass, rerun, the rerun after an interruption), the
// booklearn program's memory and system calls, and the requests a FUSE file
// system serves it. pass_bench times it. README.md next to this file says
// what each figure is.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "mounts.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t record = record_size;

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

// A first pass, a rerun with the same thresholds mapped and positioned, and
// booklearn interrupted at half then rerun: the pages each leaves dirty,
// whether it moved the modification time.
void dirty(std::int64_t n, const fs::path& master, const fs::path& work) {
    const fs::path dir = master.parent_path();
    const fs::path updated = dir / "updated.bin";
    make_book(master, n);
    fs::copy_file(master, updated, fs::copy_options::overwrite_existing);
    library_pass(updated, true);
    std::printf("\npages left dirty, and the modification time, %lld records:\n",
                static_cast<long long>(n));
    const auto mapped = [](const fs::path& p) { library_pass(p, true); };
    const auto positioned = [](const fs::path& p) { library_pass(p, false); };
    for (const auto& [name, d] :
         {std::pair{"first pass, mapped", dirtied_by(mapped, master, work)},
          std::pair{"rerun, same thresholds, mapped", dirtied_by(mapped, updated, work)},
          std::pair{"rerun, same thresholds, positioned", dirtied_by(positioned, updated, work)}}) {
        std::printf("  %-47s %10s, mtime %s\n", name, percent(d.share).c_str(),
                    d.mtime_moved ? "moved" : "unchanged");
    }
    std::fflush(stdout);

    fresh_copy(master, work, cache_start::written);
    const interrupted_run cut = interrupt_at_half(work);
    if (cut.at < 0) {
        std::printf("booklearn was not interrupted at half: %s\n", cut.said.c_str());
        fs::remove(updated);
        return;
    }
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
        static_cast<long long>(cut.at), static_cast<long long>(cut.count), percent(left).c_str(),
        percent(again.share).c_str(), percent(again_positioned.share).c_str());
    fs::remove(half);
    fs::remove(updated);
    std::fflush(stdout);
}

// The read and write requests the bench's FUSE passthrough serves a first
// pass and a rerun.
void fuse_requests(std::int64_t n, const fs::path& dir) {
    fuse_books books;
    if (const std::string why = mount_fuse_books(books, dir, n); !why.empty()) {
        std::printf("\nFUSE requests not counted: %s\n", why.c_str());
        return;
    }
    std::printf("\nrequests the bench's FUSE passthrough served, %lld records:\n",
                static_cast<long long>(n));
    for (const auto& [name, source] :
         {std::pair{"first pass", books.master}, std::pair{"rerun", books.updated}}) {
        fresh_copy(source, books.backing, cache_start::written);
        const request_counts before = counts_of(books.disk);
        library_pass(books.disk.file, true);
        const request_counts now = counts_of(books.disk);
        std::printf("  %s: %lld reads (%lld bytes), %lld writes (%lld bytes)\n", name,
                    static_cast<long long>(now.reads - before.reads),
                    static_cast<long long>(now.bytes_read - before.bytes_read),
                    static_cast<long long>(now.writes - before.writes),
                    static_cast<long long>(now.bytes_written - before.bytes_written));
    }
    fs::remove(books.master);
    fs::remove(books.updated);
    std::fflush(stdout);
}

void memory(std::int64_t n, const fs::path& master, const fs::path& work) {
    make_book(master, n);
    std::printf(
        "\nbooklearn's memory, %lld records: peak resident (ru_maxrss), and the sampled peaks "
        "of private\n(RssAnon) and file-backed (RssFile: the program, its libraries and the "
        "mapped window, pages of the page cache) memory\n",
        static_cast<long long>(n));
    for (const bool is_cold : {false, true}) {
        fresh_copy(master, work, is_cold ? cache_start::cold : cache_start::written);
        const child_result run = run_child(work.parent_path(), {BOOKLEARN_BINARY}, answers, true);
        if (run.status != 0) {
            fail("booklearn failed");
        }
        std::printf(
            "  %s: peak %ld KiB, private %ld KiB, file-backed %ld KiB; read "
            "%.3f times the book from the device\n",
            is_cold ? "cold" : "warm", run.peak_kib, run.peak_anon_kib, run.peak_file_kib,
            static_cast<double>(run.disk_reads) / static_cast<double>(n * record));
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

const char* const usage =
    "usage: pass_costs [--records N] [--fuse N] [--dir DIR] [--parts dirty,memory,calls,fuse]\n"
    "defaults: --records 1e7 --fuse 1e5, the temp directory, every part\n";

}  // namespace

int main(int argc, char** argv) {
    std::int64_t records = 10'000'000;
    std::int64_t fuse_records = 100'000;
    fs::path where = fs::temp_directory_path();
    std::set<std::string> parts{"dirty", "memory", "calls", "fuse"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--records" && !value.empty()) {
            records = record_counts(value).at(0);
        } else if (arg == "--fuse" && !value.empty()) {
            fuse_records = record_counts(value).at(0);
        } else if (arg == "--dir" && !value.empty()) {
            where = value;
        } else if (arg == "--parts" && !value.empty()) {
            parts.clear();
            std::istringstream in(value);
            for (std::string part; std::getline(in, part, ',');) {
                parts.insert(part);
            }
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
        ++i;
    }
    if (records < 1 || fuse_records < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    const auto [dir, master, work] = start_bench(where, "pass_costs");
    if (parts.count("calls") != 0) {
        calls(work);
    }
    if (parts.count("memory") != 0) {
        memory(records, master, work);
    }
    if (parts.count("dirty") != 0) {
        dirty(records, master, work);
    }
    if (parts.count("fuse") != 0) {
        fuse_requests(fuse_records, dir);
    }
    fs::remove_all(dir);
    return 0;
}
