// A read error at a chosen offset of the book, from a FUSE file system of the
// tests' own (failing_fs.cpp): the pass, through positioned calls as on any
// file system that is not a local one, stops at the first record that
// reaches into the failing page, with every record before it updated;
// bookinfo says why in one line. A local book goes through the view.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "book/book_file.h"
#include "process_posix.h"
#include "shim_support.h"

namespace {

#ifdef FAILING_FS_BINARY

// The file system mounted in the scope's life, in the foreground as a child;
// SIGTERM makes it unmount and end.
struct failing_mount {
    pid_t server = -1;
    fs::path file;
    std::string trouble;  // why it did not come up

    failing_mount(const fs::path& backing, std::int64_t bad_offset, const fs::path& at) {
        fs::create_directory(at);
        file = at / "book.bin";
        const fs::path log = at.parent_path() / "failing_fs.log";
        std::vector<std::string> held;
        std::vector<char*> argv = exec_arguments(
            held, FAILING_FS_BINARY, {backing.string(), std::to_string(bad_offset), at.string()});
        server = fork();
        if (server == 0) {
            if (freopen(log.c_str(), "w", stderr) == nullptr) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(file)) {
            int status = 0;
            if (waitpid(server, &status, WNOHANG) == server) {
                server = -1;
                trouble = "the FUSE mount failed: " + read_file(log);
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                trouble = "the FUSE mount did not come up in 10 s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~failing_mount() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
};

TEST(ReadError, StopsThePassAtTheRecordThatReachesIt) {
    if (!fs::exists("/dev/fuse")) {
        GTEST_SKIP() << "no /dev/fuse here, so no file system of our own can fail reads";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no access to /dev/fuse for this user, so no file system of our own can "
                        "fail reads";
    }
    temp_dir dir;
    constexpr std::size_t count = 100'000;
    constexpr std::int64_t bad_offset = 1'000'010;
    // The first record with a byte in the page of the bad offset: the read
    // of it gives the 4 bytes before that page, and the read of the rest
    // fails.
    const std::size_t failing = static_cast<std::size_t>(bad_offset / 4096 * 4096 / 20);
    const std::string before = random_book(count, 91);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    const std::string expected = updated_before(before, after_pass, failing);
    fs::create_symlink(dir.path / "mnt" / "book.bin", dir.path / "booknewformat358.bin");
    write_file(dir.path / "backing.bin", before);
    const failing_mount mount(dir.path / "backing.bin", bad_offset, dir.path / "mnt");
    if (!mount.trouble.empty()) {
        GTEST_SKIP() << mount.trouble;
    }
    run_options options;
    options.input = "5\n10\n20\n";
    const fs::path log = dir.path / "writes";
    options.environment = shim_environment({"BOOKLEARN_WRITE_LOG=" + log.string()});
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.errors, "booklearn: booknewformat358.bin: updated " + std::to_string(failing) +
                                 " records; read error: Input/output error; run again\n");
    EXPECT_TRUE(read_file(dir.path / "backing.bin") == expected);
    // Not a local file system: positioned calls, a block at a time, each
    // written with one write from its first changed learning value.
    const auto writes = logged_writes(log);
    const std::size_t block = block_records;
    ASSERT_EQ(writes.size(), (failing + block - 1) / block);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_TRUE(writes[i].starts_with(std::to_string(i * block * 20 + 16) + " ")) << i;
    }

    // Run again: nothing changes, so nothing is written.
    const run_result again = run_program(dir.path, options);
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.errors, result.errors);
    EXPECT_EQ(logged_writes(log).size(), writes.size());
    EXPECT_TRUE(read_file(dir.path / "backing.bin") == expected);

    run_options look;
    look.program = BOOKINFO_BINARY;
    const run_result shown = run_program(dir.path, look);
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.errors, "bookinfo: booknewformat358.bin: read error: Input/output error\n");
    EXPECT_EQ(shown.output, "");
}

// The same pass on the backing file itself, on the local file system of the
// temp directory: through the view, with no positioned write at all.
TEST(ReadError, ALocalBookIsWrittenThroughTheView) {
    temp_dir dir;
    const std::string before = random_book(10'000, 93);
    write_file(dir.path / "booknewformat358.bin", before);
    run_options options;
    options.input = "5\n10\n20\n";
    const fs::path log = dir.path / "writes";
    options.environment = shim_environment({"BOOKLEARN_WRITE_LOG=" + log.string()});
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(read_file(dir.path / "booknewformat358.bin") == updated_book(before, 5, 10, 20));
    EXPECT_TRUE(logged_writes(log).empty());
}

#else

TEST(ReadError, StopsThePassAtTheRecordThatReachesIt) {
    GTEST_SKIP() << "built without libfuse3-dev, so no file system of our own can fail reads";
}

#endif

}  // namespace
