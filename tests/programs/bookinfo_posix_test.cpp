// bookinfo on POSIX: read-only and unreadable books, and what is no regular
// file.
#include <gtest/gtest.h>

#include "book_dir_fixture.h"
#include "process_posix.h"

namespace {

using bookinfo_posix_run = book_dir_fixture;

TEST_F(bookinfo_posix_run, ReadsAReadOnlyBookButNotAnUnreadableOne) {
    // A process with enough privilege could read a file whose owner has no read permission, so the
    // test is skipped whenever the blocker gives a reason, and that reason is shown.
    if (const auto blocker = unprivileged_run_blocker(dir.path)) {
        GTEST_SKIP() << *blocker;
    }
    write_file(book, random_book(5, 43));
    // Read permission for everyone and write permission for no one: bookinfo only reads, so it
    // must still report the book.
    fs::permissions(book, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const run_result result = bookinfo({}, true);
    EXPECT_EQ(result.status, 0) << result.errors;
    // Five records of 20 bytes each make 100 bytes.
    EXPECT_NE(result.output.find("100 bytes, 5 records\n"), std::string::npos) << result.output;

    write_file(dir.path / "secret.bin", random_book(2, 45));
    // Only the owner may write, and no one may read, so opening it fails. The error is the
    // system's own message after the file's name, and nothing goes to standard output.
    fs::permissions(dir.path / "secret.bin", fs::perms::owner_write);
    const run_result secret = bookinfo({"secret.bin"}, true);
    EXPECT_EQ(secret.status, 1);
    EXPECT_EQ(secret.errors, "bookinfo: secret.bin: Permission denied\n");
    EXPECT_EQ(secret.output, "");
}

TEST_F(bookinfo_posix_run, RefusesWhatIsNoRegularFile) {
    // A character device, a proc file and a sysfs file, each reached through a symlink named like
    // a book; each must be refused for what it is, before anything is read from it.
    for (const char* target :
         {"/dev/zero", "/proc/self/status", "/sys/devices/system/cpu/online"}) {
        // Removed first, because create_symlink fails when the name already exists from the round
        // before.
        fs::remove(dir.path / "device.bin");
        fs::create_symlink(target, dir.path / "device.bin");
        const run_result result = bookinfo({"device.bin"});
        EXPECT_EQ(result.status, 1) << target;
        EXPECT_EQ(result.errors, "bookinfo: device.bin: not a regular file\n") << target;
        EXPECT_EQ(result.output, "") << target;
    }
}

// Every write to standard output is checked, also for --help, which ends
// with the usage failure status as in the other programs.
TEST_F(bookinfo_posix_run, OutputThatCannotBeWrittenIsAFailure) {
    write_file(book, random_book(5, 51));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        // The failure status follows the arguments: 1 for a report that cannot be written, 2 for
        // --help that cannot be written.
        const int status = arguments.empty() ? 1 : 2;
        run_options full;
        full.program = BOOKINFO_BINARY;
        full.arguments = arguments;
        // Every write to /dev/full fails with ENOSPC, and the message for that error is what the
        // error line must carry.
        full.output_path = "/dev/full";
        const run_result result = run_program(dir.path, full);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.errors, "bookinfo: standard output: No space left on device\n");
        // The same run with standard output closed, then with its reader gone; only the status is
        // compared, not the error text.
        run_options closed = full;
        closed.output_path.reset();
        closed.close_stdout = true;
        EXPECT_EQ(run_program(dir.path, closed).status, status);
        run_options gone = full;
        gone.output_path.reset();
        gone.output_reader_gone = true;
        EXPECT_EQ(run_program(dir.path, gone).status, status);
    }
}

// Short of memory at any point, from the start of the program to the
// report: one line and status 1, never an abort. The limits go down from
// where it has enough until the loader itself cannot start it.
TEST_F(bookinfo_posix_run, OutOfMemoryIsOneLineAndAFailure) {
    // Skipped when the address space cannot be limited here, with the reason shown.
    if (const auto blocker = address_space_limit_blocker()) {
        GTEST_SKIP() << *blocker;
    }
    write_file(book, random_book(2000, 63));
    const std::string short_of_memory =
        "bookinfo: not enough memory; close other programs or allow it more\n";
    int shown = 0;
    int refused = 0;
    run_options options;
    options.program = BOOKINFO_BINARY;
    options.arguments = {"5", "10", "20"};
    // The callback is called once for each run at a lower limit. A run either succeeds with no
    // error text, or fails with status 1, exactly the one memory line and no output.
    run_under_falling_limits(dir.path, options,
                             [&](const run_result& result, const std::string& at) {
                                 if (result.status == 0) {
                                     ++shown;
                                     EXPECT_EQ(result.errors, "") << at;
                                     return;
                                 }
                                 ++refused;
                                 EXPECT_EQ(result.status, 1) << at << ": " << result.errors;
                                 EXPECT_EQ(result.errors, short_of_memory) << at;
                                 EXPECT_EQ(result.output, "") << at;
                             });
    // At least one limit must be high enough to succeed. If no limit made the program start and
    // then fail, nothing was tested, so the test is skipped rather than passed.
    EXPECT_GT(shown, 0);
    if (refused == 0) {
        GTEST_SKIP() << "no limit let the program start but not finish";
    }
}

}  // namespace
