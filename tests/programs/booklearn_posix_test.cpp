// The real binary on POSIX: permissions, links, what is no regular file, and
// standard streams that cannot be used.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "book_dir_fixture.h"
#include "process_posix.h"

namespace {

using booklearn_posix_run = book_dir_fixture;

// As root the run drops to uid 65534, since root may write any file; an
// ordinary user cannot write a 0444 file of its own either.
TEST_F(booklearn_posix_run, ReadOnlyBookIsLeftAsItWas) {
    if (const auto blocker = unprivileged_run_blocker(dir.path)) {
        GTEST_SKIP() << *blocker;
    }
    const std::string before = random_book(10, 11);
    write_file(book, before);
    fs::permissions(book, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    run_options options;
    options.input = thresholds_5_10_20;
    options.unprivileged = true;
    const run_result result = run_program(dir.path, options);
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_EQ(result.output, three_prompts);
    EXPECT_EQ(result.errors,
              "booklearn: booknewformat358.bin: Permission denied; nothing was changed; fix that "
              "and run again\n");
    EXPECT_LE(without_line_end(result.errors).size(), common_line_most);
    EXPECT_EQ(read_file(book), before);
}

// On a file system mounted read-only, root is kept out too.
TEST_F(booklearn_posix_run, BookOnAReadOnlyFileSystemIsLeftAsItWas) {
    mounted_tmpfs tmpfs(dir.path / "mounted", "size=1m");
    if (!tmpfs.mounted) {
        GTEST_SKIP() << tmpfs.trouble;
    }
    const std::string before = random_book(10, 12);
    write_file(tmpfs.at / "booknewformat358.bin", before);
    ASSERT_EQ(mount(nullptr, tmpfs.at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    // Reached through a link, so that the run's own files stay writable.
    fs::create_symlink(tmpfs.at / "booknewformat358.bin", book);
    const run_result result = run(thresholds_5_10_20);
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_EQ(result.errors,
              "booklearn: booknewformat358.bin: Read-only file system; nothing was changed; fix "
              "that and run again\n");
    EXPECT_LE(without_line_end(result.errors).size(), common_line_most);
    EXPECT_EQ(read_file(tmpfs.at / "booknewformat358.bin"), before);
}

TEST_F(booklearn_posix_run, FollowsALinkToARegularBook) {
    const std::string before = random_book(10, 15);
    write_file(dir.path / "elsewhere.bin", before);
    fs::create_symlink(dir.path / "elsewhere.bin", book);
    EXPECT_EQ(run(thresholds_5_10_20).status, 0);
    EXPECT_EQ(read_file(dir.path / "elsewhere.bin"), updated_book(before, 5, 10, 20));
}

TEST_F(booklearn_posix_run, RefusesWhatIsNoRegularFile) {
    for (const char* device :
         {"/dev/zero", "/dev/null", "/proc/self/status", "/sys/devices/system/cpu/online"}) {
        fs::create_symlink(device, book);
        const run_result result = run(thresholds_5_10_20);
        EXPECT_EQ(result.status, 3) << device;
        EXPECT_EQ(result.output, three_prompts);
        EXPECT_EQ(result.errors,
                  "booklearn: booknewformat358.bin: not a regular file; nothing was changed; run "
                  "where the book is\n");
        fs::remove(book);
    }
    ASSERT_EQ(mkfifo(book.c_str(), 0666), 0);
    EXPECT_EQ(run(thresholds_5_10_20).status, 3) << "FIFO";
    fs::remove(book);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(book.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, book.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(run(thresholds_5_10_20).status, 3) << "socket";
    close(listener);
    fs::remove(book);
    // A link to a directory is as unopenable as the directory itself.
    fs::create_directory(dir.path / "folder");
    fs::create_directory_symlink(dir.path / "folder", book);
    EXPECT_EQ(run(thresholds_5_10_20).status, 1) << "link to a directory";
}

// A block device node over a loop device would be rewritten 4 bytes in 20; it
// must not even be read.
TEST_F(booklearn_posix_run, RefusesABlockDevice) {
    if (mknod(book.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
        GTEST_SKIP() << (geteuid() != 0 ? "no root" : "no CAP_MKNOD")
                     << ", so no block device node can be made (" << std::strerror(errno) << ")";
    }
    EXPECT_EQ(run(thresholds_5_10_20).status, 3);
}

// Standard input that is closed reads as empty; one that cannot be read is
// said to be unreadable, not to have ended.
TEST_F(booklearn_posix_run, InputThatCannotBeReadEndsTheDialogue) {
    const std::string before = random_book(10, 9);
    write_file(book, before);
    const std::string line =
        "booklearn: the input ended; level 1 needs a number above 0, one a line; nothing was "
        "changed\n";
    run_options from_null;
    from_null.input_path = "/dev/null";
    const run_result null_result = run_program(dir.path, from_null);
    EXPECT_EQ(null_result.status, 2);
    EXPECT_EQ(null_result.errors, line);
    run_options closed;
    closed.close_stdin = true;
    const run_result closed_result = run_program(dir.path, closed);
    EXPECT_EQ(closed_result.status, 2);
    EXPECT_EQ(closed_result.errors, line);
    run_options from_a_directory;
    from_a_directory.input_path = dir.path;
    const run_result directory_result = run_program(dir.path, from_a_directory);
    EXPECT_EQ(directory_result.status, 2);
    EXPECT_EQ(directory_result.errors,
              "booklearn: cannot read standard input: Is a directory; nothing was changed\n");
    EXPECT_EQ(directory_result.output, three_prompts.substr(0, three_prompts.size() / 3));
    EXPECT_EQ(read_file(book), before);
}

// Once the largest answer there can be is taken below level 3, the run ends
// as if the input had ended there, though a writer holds it open for more:
// waiting could never end.
TEST_F(booklearn_posix_run, NoRoomAboveAnAnswerEndsTheRunThoughTheInputStaysOpen) {
    const std::string before = random_book(10, 18);
    write_file(book, before);
    const fs::path fifo = dir.path / ".answers";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing: the run's own open does not wait,
    // and its input never ends while this is open.
    const int held = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(held, 0) << std::strerror(errno);
    const std::string answers = "1\n99999999999\n5\n";
    ASSERT_EQ(write(held, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    run_options options;
    options.input_path = fifo;
    const run_result result = run_program(dir.path, options, 30);
    close(held);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, three_prompts);
    EXPECT_EQ(result.errors,
              "booklearn: level 3 needs a number above 2147483647, and none is; give smaller "
              "thresholds; nothing was changed\n");
    EXPECT_EQ(read_file(book), before);
}

// --help or --version that cannot be written ends with status 2 in each of
// the three programs, after a line that says why.
TEST_F(booklearn_posix_run, AHelpOrVersionNotWrittenEndsTwoInEachProgram) {
    for (const char* program : {BOOKLEARN_BINARY, BOOKINFO_BINARY, BOOKSAMPLE_BINARY}) {
        const std::string name = fs::path(program).filename().string();
        for (const char* argument : {"--help", "--version"}) {
            SCOPED_TRACE(name + " " + argument);
            run_options full;
            full.program = program;
            full.arguments = {argument};
            full.output_path = "/dev/full";
            const run_result result = run_program(dir.path, full);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.errors, name + ": standard output: No space left on device\n");
            run_options gone = full;
            gone.output_path.reset();
            gone.output_reader_gone = true;
            EXPECT_EQ(run_program(dir.path, gone).status, 2);
        }
    }
    EXPECT_TRUE(names_in(dir.path).empty());
}

// The prompts are held back until the end; a reader that has gone by then
// does not undo a completed pass.
TEST_F(booklearn_posix_run, CompletedPassEndsZeroWhenTheOutputReaderHasGone) {
    const std::string before = random_book(50, 17);
    write_file(book, before);
    run_options options;
    options.input = thresholds_5_10_20;
    options.output_reader_gone = true;
    EXPECT_EQ(run_program(dir.path, options).status, 0);
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
}

}  // namespace
