// booksample on POSIX: a dangling link is never followed, and a book that
// stops fitting part way, or passes a file-size limit, is removed.
#include <gtest/gtest.h>

#include <thread>

#include "process_posix.h"

namespace {

TEST(BooksamplePosix, NeverCreatesThroughADanglingLink) {
    temp_dir dir;
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.bin");
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = {"3", "dangling.bin"};
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "booksample: dangling.bin: exists already; nothing written\n");
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST(BooksamplePosix, FileSizeLimitPartWay) {
    temp_dir dir;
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

// The file system fills up while the book is written (another program takes
// the space after booksample looked): no part of the book is left.
TEST(BooksamplePosix, FullFileSystemPartWay) {
    temp_dir dir;
    mounted_tmpfs tmpfs(dir.path / "small", "size=64m");
    if (!tmpfs.mounted) {
        GTEST_SKIP() << tmpfs.trouble;
    }
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = {"3000000", (tmpfs.at / "book.bin").string()};
    const pid_t pid = start_program(dir.path, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(tmpfs.fill_up());
    EXPECT_EQ(wait_program(pid, 60), 1);
    const std::string errors = read_file(dir.path / ".errors");
    EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(tmpfs.at / "book.bin"));
}

}  // namespace
