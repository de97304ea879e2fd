// The check on what was opened: a device or a FIFO swapped in at the book's
// name after the path was looked at is closed untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "book_file.h"
#include "test_support.h"

namespace {

// What the seam puts at the path between the look and the open.
enum class swap_in { device_link, fifo, directory };
swap_in replacement;
fs::path device_target = "/dev/zero";

void swap_after_look(const char* path) {
    fs::remove(path);
    switch (replacement) {
        case swap_in::device_link:
            fs::create_symlink(device_target, path);
            break;
        case swap_in::fifo:
            ASSERT_EQ(mkfifo(path, 0666), 0);
            break;
        case swap_in::directory:
            fs::create_directory(path);
            break;
    }
}

TEST(OpenBookFile, ChecksTheFileItOpenedNotThePath) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const struct {
        swap_in swap;
        book_access access;
        open_result result;
    } cases[] = {
        {swap_in::device_link, book_access::read_write, open_result::not_regular_file},
        {swap_in::device_link, book_access::read_only, open_result::not_regular_file},
        {swap_in::fifo, book_access::read_write, open_result::not_regular_file},
        // Read-only on a FIFO with no writer: refused at once, no wait.
        {swap_in::fifo, book_access::read_only, open_result::not_regular_file},
        {swap_in::directory, book_access::read_write, open_result::cannot_open},
        {swap_in::directory, book_access::read_only, open_result::cannot_open},
    };
    for (const auto& c : cases) {
        fs::remove_all(book);
        write_file(book, random_book(3, 61));
        replacement = c.swap;
        const auto start = std::chrono::steady_clock::now();
        const open_outcome outcome = open_book_file(book.c_str(), c.access, swap_after_look);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(outcome.result, c.result) << static_cast<int>(c.swap) << " " << outcome.reason;
        EXPECT_FALSE(outcome.reason.empty());
    }
}

// A FIFO with a reader waiting: the refused open hands it no byte.
TEST(OpenBookFile, RefusedFifoGetsNothingWritten) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    write_file(book, random_book(3, 63));
    const fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    replacement = swap_in::device_link;
    device_target = fifo;
    const open_outcome outcome =
        open_book_file(book.c_str(), book_access::read_write, swap_after_look);
    device_target = "/dev/zero";
    EXPECT_EQ(outcome.result, open_result::not_regular_file);
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
}

TEST(OpenBookFile, RefusesADeviceOrAFifoAtThePath) {
    temp_dir dir;
    const fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(open_book_file(fifo.c_str(), book_access::read_only).result,
              open_result::not_regular_file);
    EXPECT_EQ(open_book_file("/dev/null", book_access::read_write).result,
              open_result::not_regular_file);
}

}  // namespace
