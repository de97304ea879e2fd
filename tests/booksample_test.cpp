// booksample only ever creates: whatever is at the path already stays as it
// was.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "process_posix.h"

namespace {

run_result booksample(const fs::path& dir, std::vector<std::string> arguments) {
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = std::move(arguments);
    return run_program(dir, options);
}

TEST(Booksample, NeverReplacesAFile) {
    temp_dir dir;
    const std::string real_book = random_book(5, 91);
    write_file(dir.path / "booknewformat358.bin", real_book);
    write_file(dir.path / "mine.bin", "mine");
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.bin");
    const struct {
        std::vector<std::string> arguments;
        std::string at;
    } cases[] = {
        {{"1000"}, "booknewformat358.bin"},
        {{"3", "mine.bin"}, "mine.bin"},
        {{"3", "dangling.bin"}, "dangling.bin"},
    };
    for (const auto& c : cases) {
        const run_result result = booksample(dir.path, c.arguments);
        EXPECT_NE(result.status, 0) << c.at;
        EXPECT_EQ(result.errors, "booksample: " + c.at + ": exists already; nothing written\n");
    }
    EXPECT_EQ(read_file(dir.path / "booknewformat358.bin"), real_book);
    EXPECT_EQ(read_file(dir.path / "mine.bin"), "mine");
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST(Booksample, MakesANewBookOfWholeRecords) {
    temp_dir dir;
    const run_result help = booksample(dir.path, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("usage: booksample RECORDS [FILE] [SEED]")) << help.output;
    const run_result result = booksample(dir.path, {"1234", "new.bin", "5"});
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string book = read_file(dir.path / "new.bin");
    ASSERT_EQ(book.size(), 1234u * 20);
    for (std::size_t i = 0; i < 1234; ++i) {
        ASSERT_GE(frequency_at(book, i), 0);
        ASSERT_LE(frequency_at(book, i), 999);
    }
}

// A book that does not fit is refused before anything is written; one
// that stops fitting part way, or passes a file-size limit, is removed.
TEST(Booksample, LeavesNoPartOfABookBehind) {
    temp_dir dir;
    const run_result huge = booksample(dir.path, {"99999999999999", "huge.bin"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_TRUE(
        huge.errors.starts_with("booksample: huge.bin: a book of 99999999999999 records "
                                "takes 1999999999999980 bytes, but only "))
        << huge.errors;
    EXPECT_TRUE(huge.errors.ends_with(" bytes are free there; nothing written\n")) << huge.errors;
    EXPECT_FALSE(fs::exists(dir.path / "huge.bin"));

    run_options limited;
    limited.program = BOOKSAMPLE_BINARY;
    limited.arguments = {"100000", "limited.bin"};
    limited.file_size_limit = 100'000;
    const run_result result = run_program(dir.path, limited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "booksample: limited.bin: cannot write it: File too large; the part written was "
              "removed\n");
    EXPECT_FALSE(fs::exists(dir.path / "limited.bin"));
}

struct mounted_tmpfs {
    fs::path at;
    bool mounted = false;
    mounted_tmpfs(fs::path where, const char* options) : at(std::move(where)) {
        fs::create_directory(at);
        mounted = mount("booksample-test", at.c_str(), "tmpfs", 0, options) == 0;
    }
    ~mounted_tmpfs() {
        if (mounted) {
            umount2(at.c_str(), MNT_DETACH);
        }
    }
};

// The file system fills up while the book is written (another program takes
// the space after booksample looked): no part of the book is left.
TEST(Booksample, FullFileSystemPartWay) {
    temp_dir dir;
    mounted_tmpfs tmpfs(dir.path / "small", "size=64m");
    if (!tmpfs.mounted) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); it needs root in a namespace that allows mounts";
    }
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = {"3000000", (tmpfs.at / "book.bin").string()};
    const pid_t pid = start_program(dir.path, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        const int filler = open((tmpfs.at / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(filler, 0);
        const std::string block(1 << 16, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
    }
    EXPECT_EQ(wait_program(pid, 60), 1);
    const std::string errors = read_file(dir.path / ".errors");
    EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(tmpfs.at / "book.bin"));
}

}  // namespace
