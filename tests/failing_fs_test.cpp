// A read error at a chosen offset of the book, from a FUSE file system of the
// tests' own (failing_fs.cpp): the pass through a view and through
// positioned calls stops at the first record that reaches into the failing
// page, with every record before it updated; bookinfo says why in one line.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
        server = fork();
        if (server == 0) {
            const std::string offset = std::to_string(bad_offset);
            if (freopen(log.c_str(), "w", stderr) == nullptr) {
                _exit(126);
            }
            execl(FAILING_FS_BINARY, FAILING_FS_BINARY, backing.c_str(), offset.c_str(), at.c_str(),
                  static_cast<char*>(nullptr));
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
    temp_dir dir;
    constexpr std::size_t count = 100'000;
    constexpr std::int64_t bad_offset = 1'000'010;
    // The first record with a byte in the page of the bad offset.
    const std::size_t failing = static_cast<std::size_t>(bad_offset / 4096 * 4096 / 20);
    const std::string before = random_book(count, 91);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    const std::string expected = updated_before(before, after_pass, failing);
    fs::create_symlink(dir.path / "mnt" / "book.bin", dir.path / "booknewformat358.bin");
    for (const bool views : {true, false}) {
        write_file(dir.path / "backing.bin", before);
        const failing_mount mount(dir.path / "backing.bin", bad_offset, dir.path / "mnt");
        if (!mount.trouble.empty()) {
            GTEST_SKIP() << mount.trouble;
        }
        run_options options;
        options.input = "5\n10\n20\n";
        if (!views) {
            options.environment = shim_environment({"BOOKLEARN_REFUSE_MAPPING=1"});
        }
        const run_result result = run_program(dir.path, options);
        const std::string name = views ? "views" : "positioned";
        EXPECT_EQ(result.status, 3) << name;
        EXPECT_TRUE(
            result.errors.starts_with("booklearn: booknewformat358.bin: read error at record " +
                                      std::to_string(failing) + ": "))
            << name << ": " << result.errors;
        EXPECT_TRUE(read_file(dir.path / "backing.bin") == expected) << name;

        if (!views) {
            run_options look;
            look.program = BOOKINFO_BINARY;
            const run_result shown = run_program(dir.path, look);
            EXPECT_EQ(shown.status, 1);
            EXPECT_EQ(shown.errors,
                      "bookinfo: booknewformat358.bin: read error: Input/output error\n");
            EXPECT_EQ(shown.output, "");
        }
    }
}

#else

TEST(ReadError, StopsThePassAtTheRecordThatReachesIt) {
    GTEST_SKIP() << "built without libfuse3-dev, so no file system of our own can fail reads";
}

#endif

}  // namespace
