// The pass through a mapped view of the book, through the real binary, when
// the book changes or fails under it: cut short by another program, a full
// file system under a sparse book, another program writing the records'
// leading bytes, and standard streams that are closed.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "book/book_file.h"
#include "process_posix.h"
#include "shim_support.h"

namespace {

run_options through_shim(std::vector<std::string> settings) {
    run_options options;
    options.input = thresholds_5_10_20;
    options.environment = shim_environment(std::move(settings));
    return options;
}

// Cut short while the pass runs. Through a view, inside the page in hand
// (whose rest reads as zeros and keeps nothing stored there) and where the
// pages past the cut fault: the records before the cut are updated, the rest
// of the record at the cut is as it was, and the book never grows back. Cuts
// at page boundaries, each a record further on, meet the loop over the
// records wherever the compiler may have grouped its reads; and with SIGBUS
// blocked by whoever started the run. Through positioned calls, a cut before
// a block's read is seen as such; a cut between a block's read and its write
// is grown back by that write, which no program can prevent, and the line
// says so.
TEST(ViewFaults, BookCutShortDuringThePass) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::size_t block = block_records;
    const struct {
        std::size_t records;
        std::string at;  // the call the cut comes before
        std::size_t cut;
        bool views;
        std::size_t size_after;
        bool bus_blocked;
    } cases[] = {
        {6, "mmap 1", 2 * 20 + 10, true, 2 * 20 + 10, false},
        // Windows of 2 MiB, each a page longer, each mapped twice (for
        // reading, then for storing): "mmap 2" comes before any record is
        // read, "mmap 3" maps the second window, at record 104,858; the cut
        // lands in the record that crosses the third window's start.
        {640'000, "mmap 2", 300'000 * 20 + 10, true, 300'000 * 20 + 10, false},
        {640'000, "mmap 2", 1'500 * 4096, true, 1'500 * 4096, false},
        {640'000, "mmap 2", 1'501 * 4096, true, 1'501 * 4096, false},
        {640'000, "mmap 2", 1'502 * 4096, true, 1'502 * 4096, false},
        {640'000, "mmap 2", 1'503 * 4096, true, 1'503 * 4096, false},
        {640'000, "mmap 2", 1'504 * 4096, true, 1'504 * 4096, false},
        {640'000, "mmap 2", 1'501 * 4096, true, 1'501 * 4096, true},
        {640'000, "mmap 3", 209'715 * 20 + 10, true, 209'715 * 20 + 10, false},
        {30'000, "pread 2", (block + 25) * 20 + 5, false, (block + 25) * 20 + 5, false},
        {30'000, "pread 2", block * 20 + 15, false, block * 20 + 15, false},
        {30'000, "pwrite 2", block * 20 + 25, false, 2 * block * 20, false},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.records) + " cut to " + std::to_string(c.cut) +
                                 " before " + c.at + (c.bus_blocked ? ", SIGBUS blocked" : "");
        const std::string before = random_book(c.records, 71) + "tail!";
        const std::string after_pass = updated_book(before, 5, 10, 20);
        write_file(book, before);
        run_options options = through_shim({"BOOKLEARN_CUT=" + c.at + " " + std::to_string(c.cut)});
        if (!c.views) {
            options.environment.push_back("BOOKLEARN_REFUSE_MAPPING=1");
        }
        if (c.bus_blocked) {
            options.blocked_signals = {SIGBUS};
        }
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, 3) << name;
        const std::string after = read_file(book);
        ASSERT_EQ(after.size(), c.size_after) << name;
        const bool regrown = c.size_after > c.cut;
        // Grown back: the block's write, from its first learning value to
        // its last, over the cut.
        const std::string expected =
            regrown ? after_pass.substr(0, c.size_after)
                    : updated_before(before, after_pass, c.cut / 20).substr(0, c.cut);
        EXPECT_TRUE(after == expected) << name << ": updated " << updated_prefix(after, after_pass);
        EXPECT_EQ(
            result.errors,
            "booklearn: booknewformat358.bin: another program cut it short during the "
            "pass, " +
                (regrown ? "and the last write regrew it to " + std::to_string(c.size_after) +
                               " bytes\n"
                         : "to " + std::to_string(c.cut / 20) + " records; all are updated\n"))
            << name;
    }
}

// A page that cannot be read, anywhere in a window: the pass stops at the
// first record with a byte in it, every record before it updated however the
// compiler grouped the loop's reads, and says it could not read it. A page
// that reads but cannot be stored into: the pass stops at the first record
// whose learning value lies in it, every record before it updated.
TEST(ViewFaults, AFailingPageStopsThePassAtItsFirstRecord) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(300'000, 81);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    for (const bool reading : {true, false}) {
        for (const std::size_t page : {0u, 1u, 5u, 6u, 7u, 8u, 1023u, 1024u, 1025u, 1400u}) {
            const std::size_t offset = page * 4096;
            const std::size_t failing = reading ? offset / 20 : (offset + 3) / 20;
            const std::string name = (reading ? "read " : "store ") + std::to_string(page);
            write_file(book, before);
            const run_result result = run_program(
                dir.path,
                through_shim({(reading ? "BOOKLEARN_BAD_PAGE=" : "BOOKLEARN_BAD_STORE_PAGE=") +
                              std::to_string(offset)}));
            EXPECT_EQ(result.status, 3) << name;
            const std::string after = read_file(book);
            EXPECT_TRUE(after == updated_before(before, after_pass, failing))
                << name << ": updated " << updated_prefix(after, after_pass) << " of " << failing;
            EXPECT_EQ(result.errors, "booklearn: booknewformat358.bin: updated " +
                                         std::to_string(failing) + " records; " +
                                         (reading ? "read" : "write") +
                                         " error (an I/O error); run again\n")
                << name;
        }
    }
}

// A SIGBUS that is not a fault of the kernel's inside the window gets the
// action there was before booklearn's, as it would without a handler of
// ours: the default ends the process by SIGBUS. Sent with kill, queued with
// an address inside the window, or a fault outside it. The records before
// the window in hand are updated, the rest as they were.
TEST(ViewFaults, OtherBusSignalsEndTheProcess) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(300'000, 83);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    // The first window: 2 MiB, and a page for the record that crosses its end.
    const std::size_t first_window = ((2 << 20) + 4096) / 20;
    const struct {
        const char* kind;
        bool action_before;  // one installed before booklearn's: it gets the signal
        int status;
    } cases[] = {
        {"kill", false, 128 + SIGBUS},
        {"queued", false, 128 + SIGBUS},
        {"elsewhere", false, 128 + SIGBUS},
        {"kill", true, 42},
        {"queued", true, 42},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.kind) + (c.action_before ? " (action before)" : "");
        write_file(book, before);
        run_options options = through_shim({std::string("BOOKLEARN_SIGNAL=2 ") + c.kind});
        if (c.action_before) {
            options.environment.push_back("BOOKLEARN_BUS_EXIT=42");
        }
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, c.status) << name << ": " << result.errors;
        EXPECT_TRUE(read_file(book) == updated_before(before, after_pass, first_window)) << name;
    }
}

// Started with SIGBUS ignored: a SIGBUS sent with kill is ignored as it was
// asked to be, and the handler is there again for a bad page after it.
TEST(ViewFaults, AnIgnoredBusSignalLeavesTheHandlerInPlace) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(300'000, 87);
    write_file(book, before);
    const std::size_t page = 1400;  // past the first window
    const std::size_t failing = page * 4096 / 20;
    run_options options = through_shim(
        {"BOOKLEARN_SIGNAL=1 kill", "BOOKLEARN_BAD_PAGE=" + std::to_string(page * 4096)});
    options.ignored_signals = {SIGBUS};
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(read_file(book) ==
                updated_before(before, updated_book(before, 5, 10, 20), failing));
    EXPECT_EQ(result.errors, "booklearn: booknewformat358.bin: updated " + std::to_string(failing) +
                                 " records; read error (an I/O error); run again\n");
}

// No space for the blocks of a sparse book: the first access to a hole
// faults, and the pass stops there with the records before it updated, and
// says that space ran out, as the fault itself cannot.
TEST(ViewFaults, FullFileSystemUnderASparseBook) {
    temp_dir dir;
    mounted_tmpfs tmpfs(dir.path / "small", "size=256k");
    if (!tmpfs.mounted) {
        GTEST_SKIP() << tmpfs.trouble;
    }
    const fs::path stored = tmpfs.at / "book.bin";
    constexpr std::size_t whole_pages = 8;
    const std::string data = random_book(whole_pages * 4096 / 20 + 1, 73);
    write_file(stored, data);
    fs::resize_file(stored, 1 << 20);
    // The rest of the space taken, so that no hole of the book can be filled.
    ASSERT_TRUE(tmpfs.fill_up());
    const std::string before = read_file(stored);
    fs::create_symlink(stored, dir.path / "booknewformat358.bin");
    run_options options;
    options.input = thresholds_5_10_20;
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 3);
    // The first record that reaches into a page past the data: a hole.
    const std::size_t first_hole = (data.size() + 4095) / 4096 * 4096;
    const std::size_t failing = first_hole / 20;
    EXPECT_TRUE(read_file(stored) ==
                updated_before(before, updated_book(before, 5, 10, 20), failing));
    EXPECT_EQ(result.errors, "booklearn: booknewformat358.bin: updated " + std::to_string(failing) +
                                 " records; no space left: free some, then run again\n");
}

// A page that cannot be stored into while the file system has no blocks
// left but those kept for root, as on a full ext4: no space, for root too,
// whose store faulted all the same.
TEST(ViewFaults, AStoreFaultWithOnlyRootsBlocksLeftIsNoSpace) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(3000, 85);
    write_file(book, before);
    const std::size_t failing = (5 * 4096 + 3) / 20;
    const run_result result =
        run_program(dir.path, through_shim({"BOOKLEARN_BAD_STORE_PAGE=" + std::to_string(5 * 4096),
                                            "BOOKLEARN_ROOT_SPACE_ONLY=1"}));
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(read_file(book) ==
                updated_before(before, updated_book(before, 5, 10, 20), failing));
    EXPECT_EQ(result.errors, "booklearn: booknewformat358.bin: updated " + std::to_string(failing) +
                                 " records; no space left: free some, then run again\n");
}

// Another program writing bytes 0-11 of records all through the pass keeps
// every change: the pass writes only bytes 16-19.
TEST(ViewFaults, AnotherWriterOfTheLeadingBytesLosesNothing) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    constexpr std::size_t count = 4'000'000;
    const std::string before = random_book(count, 75);
    write_file(book, before);
    const int fd = open(book.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint64_t> last_written(count, 0);
    std::atomic<bool> done{false};
    std::size_t writes = 0;
    std::thread writer([&] {
        std::mt19937_64 random(77);
        for (std::uint64_t round = 1; !done; ++round) {
            const std::size_t index = random() % count;
            char leading[12] = {};
            std::memcpy(leading, &round, sizeof round);
            if (pwrite(fd, leading, sizeof leading, static_cast<off_t>(index * 20)) == 12) {
                last_written[index] = round;
                ++writes;
            }
        }
    });
    run_options options;
    options.input = thresholds_5_10_20;
    const run_result result = run_program(dir.path, options);
    done = true;
    writer.join();
    close(fd);
    EXPECT_EQ(result.status, 0);
    const std::string after = read_file(book);
    std::size_t lost = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t round = 0;
        std::memcpy(&round, after.data() + i * 20, sizeof round);
        if (last_written[i] != 0 && round != last_written[i]) {
            ++lost;
        }
        ASSERT_EQ(after.compare(i * 20 + 12, 4, before, i * 20 + 12, 4), 0) << i;
        ASSERT_EQ(learning_value_at(after, i),
                  learning_value_at(updated_book(before.substr(i * 20, 20), 5, 10, 20), 0))
            << i;
    }
    std::cout << writes << " writes of leading bytes during the pass, " << lost << " lost\n";
    EXPECT_EQ(lost, 0u);
}

// With standard output and error closed, the book cannot take their place,
// even where the null device cannot be put there: the failure line meant for
// standard error never lands in it. The shim tells that the case was met:
// both opens of the null device refused, and the book, opened on descriptor
// 2, moved above it.
TEST(ViewFaults, ClosedStandardStreamsNeverReachTheBook) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const fs::path calls = dir.path / "calls";
    const std::string before = random_book(50, 79);
    for (const bool fails : {false, true}) {
        write_file(book, before);
        run_options options =
            through_shim({"BOOKLEARN_NO_NULL_DEVICE=1", "BOOKLEARN_CALLS=" + calls.string()});
        if (fails) {
            options.environment.push_back("BOOKLEARN_FAULT=fstat 2 error");
        }
        options.close_stdout = true;
        options.close_stderr = true;
        const run_result result = run_program(dir.path, options);
        EXPECT_EQ(result.status, fails ? 3 : 0);
        EXPECT_TRUE(read_file(book) == (fails ? before : updated_book(before, 5, 10, 20)));
        const auto made = calls_made(calls);
        EXPECT_EQ(made.count("null") ? made.at("null") : -1, 2) << fails;
        EXPECT_EQ(made.count("moved") ? made.at("moved") : -1, 1) << fails;
    }
}

// The same, with no descriptor to be had above the standard three (a limit
// of three open files): the book is not opened, for that reason, with the
// status of a book that cannot be opened.
TEST(ViewFaults, NoDescriptorAboveTheStandardStreamsIsAFailedOpen) {
    if (built_with_address_sanitizer) {
        GTEST_SKIP()
            << "under AddressSanitizer the program does not start with two descriptors free";
    }
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const fs::path calls = dir.path / "calls";
    const std::string before = random_book(50, 89);
    write_file(book, before);
    run_options options =
        through_shim({"BOOKLEARN_NO_NULL_DEVICE=1", "BOOKLEARN_CALLS=" + calls.string()});
    options.program = "/bin/sh";
    options.arguments = {"-c", "ulimit -n 3 && exec \"$0\"", BOOKLEARN_BINARY};
    options.close_stdout = true;
    options.close_stderr = true;
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(read_file(book) == before);
    const auto made = calls_made(calls);
    EXPECT_EQ(made.count("null") ? made.at("null") : -1, 2);
    EXPECT_EQ(made.count("moved") ? made.at("moved") : -1, 0);
}

}  // namespace
