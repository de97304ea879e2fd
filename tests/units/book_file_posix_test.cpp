// What is not a book is refused, and a FIFO or a device swapped in at the
// book's name after the path was looked at is never opened for I/O. A fault
// in one book's view is that book's alone.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "book/book.h"
#include "book/book_file.h"
#include "booklearn/update.h"
#include "process_posix.h"
#include "test_support.h"

namespace {

// What the test puts at the path, before the look or after it.
enum class swap_in {
    device_link,
    block_device,
    fifo,
    waited_fifo,
    socket,
    kernel_file,
    kernel_setting,
    directory
};
swap_in replacement;
pid_t fifo_reader = -1;  // waiting to open the swapped-in FIFO
int listener = -1;       // bound to the swapped-in socket

void swap_after_look(const char* path) {
    fs::remove(path);
    switch (replacement) {
        case swap_in::device_link:
            fs::create_symlink("/dev/zero", path);
            break;
        case swap_in::block_device:
            // A loop device's node; where it cannot be made, a FIFO stands in.
            if (mknod(path, S_IFBLK | 0600, makedev(7, 0)) != 0) {
                std::cout << "no block device node can be made (no root, or no CAP_MKNOD); "
                             "a FIFO instead\n";
                ASSERT_EQ(mkfifo(path, 0666), 0);
            }
            break;
        case swap_in::fifo:
            ASSERT_EQ(mkfifo(path, 0666), 0);
            break;
        case swap_in::waited_fifo:
            ASSERT_EQ(mkfifo(path, 0666), 0);
            fifo_reader = fork();
            if (fifo_reader == 0) {
                // Returns only when a writer opens the FIFO.
                _exit(open(path, O_RDONLY) >= 0 ? 0 : 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        case swap_in::socket: {
            listener = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(std::strlen(path), sizeof address.sun_path);
            std::strcpy(address.sun_path, path);
            ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0);
            break;
        }
        case swap_in::kernel_file:
            fs::create_symlink("/proc/self/status", path);
            break;
        case swap_in::kernel_setting:
            fs::create_symlink("/sys/devices/system/cpu/online", path);
            break;
        case swap_in::directory:
            fs::create_directory(path);
            break;
    }
}

// Whether the FIFO's reader is still waiting to open it; then lets it go.
bool reader_was_still_waiting(const fs::path& fifo) {
    const bool waiting = waitpid(fifo_reader, nullptr, WNOHANG) == 0;
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    int status = 0;
    waitpid(fifo_reader, &status, 0);
    if (writer >= 0) {
        close(writer);
    }
    fifo_reader = -1;
    return waiting;
}

// The book's bytes as the opened file has them.
std::string bytes_of(const book_file& file, std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const auto read = read_at(file, 0, bytes.data(), size);
    bytes.resize(read.failure ? 0 : static_cast<std::size_t>(read.value));
    return bytes;
}

// What is at the path when it is looked at is refused, untouched; what is
// swapped in after the look is never opened: the open is of the file looked
// at (through /proc; without it, see WithoutProcWhatIsSwappedInIsRefused).
TEST(OpenBookFile, ChecksTheFileItOpenedNotThePath) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(3, 61);
    const bool proc = fs::exists("/proc/self/fd");
    if (!proc) {
        std::cout << "no /proc here: the swaps after the look are not tried\n";
    }
    const struct {
        swap_in swap;
        open_result result;
    } cases[] = {
        {swap_in::device_link, open_result::not_regular_file},
        {swap_in::block_device, open_result::not_regular_file},
        {swap_in::fifo, open_result::not_regular_file},
        {swap_in::waited_fifo, open_result::not_regular_file},
        {swap_in::socket, open_result::not_regular_file},
        {swap_in::kernel_file, open_result::not_regular_file},
        {swap_in::kernel_setting, open_result::not_regular_file},
        {swap_in::directory, open_result::directory},
    };
    for (const book_access access : {book_access::read_write, book_access::read_only}) {
        for (const auto& c : cases) {
            if (c.swap == swap_in::kernel_setting &&
                !fs::exists("/sys/devices/system/cpu/online")) {
                continue;
            }
            for (const bool after_look : {false, true}) {
                if (after_look && !proc) {
                    continue;
                }
                const std::string name = std::to_string(static_cast<int>(c.swap)) +
                                         (access == book_access::read_write ? " rw" : " ro") +
                                         (after_look ? " after the look" : " before");
                fs::remove_all(book);
                write_file(book, before);
                replacement = c.swap;
                looked_at_path looked;
                if (after_look) {
                    looked = look_at_path(book.c_str());
                    ASSERT_FALSE(looked.refused) << name;
                }
                swap_after_look(book.c_str());
                const auto start = std::chrono::steady_clock::now();
                const open_outcome outcome = after_look
                                                 ? open_looked_at(std::move(looked.look), access)
                                                 : open_book_file(book.c_str(), access);
                // Read-only on a FIFO with no writer: refused at once, no wait.
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
                    << name;
                if (after_look) {
                    EXPECT_EQ(outcome.result, open_result::opened)
                        << name << ": " << outcome.reason;
                    EXPECT_EQ(bytes_of(outcome.file, 100), before) << name;
                } else {
                    EXPECT_EQ(outcome.result, c.result) << name << ": " << outcome.reason;
                    if (c.result == open_result::not_regular_file) {
                        EXPECT_EQ(outcome.reason, "not a regular file") << name;
                    }
                }
                if (c.swap == swap_in::waited_fifo) {
                    EXPECT_TRUE(reader_was_still_waiting(book)) << name;
                }
                if (listener >= 0) {
                    close(listener);
                    listener = -1;
                }
            }
        }
    }
}

TEST(OpenBookFile, RefusesWhatIsNoBookAtThePath) {
    temp_dir dir;
    const fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(open_book_file(fifo.c_str(), book_access::read_only).result,
              open_result::not_regular_file);
    for (const char* path : {"/dev/null", "/proc/self/status", "/proc/sys/kernel/hostname"}) {
        for (const book_access access : {book_access::read_write, book_access::read_only}) {
            EXPECT_EQ(open_book_file(path, access).result, open_result::not_regular_file) << path;
        }
    }
}

}  // namespace

namespace {

// Runs `body` in a child process where /proc is hidden under an empty tmpfs
// of a mount namespace of its own; its exit status, or nullopt when /proc
// cannot be hidden here.
std::optional<int> without_proc(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        const int namespaces = geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER;
        if (unshare(namespaces) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0 || fs::exists("/proc/self")) {
            _exit(77);
        }
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 77) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

// What is missing where without_proc cannot hide /proc.
std::string cannot_hide_proc() {
    return std::string(geteuid() == 0 ? "no CAP_SYS_ADMIN" : "no user namespaces for this user") +
           ", so /proc cannot be hidden in a mount namespace of the test's own";
}

// Where /proc is not mounted, the book is opened again by its name and
// checked to be the file looked at; a book opens and is updated as ever.
TEST(OpenBookFile, OpensWithoutProc) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(10, 65);
    write_file(book, before);
    const auto status = without_proc([&] {
        open_outcome outcome = open_book_file(book.c_str(), book_access::read_write);
        if (outcome.result != open_result::opened) {
            return 1;
        }
        return update_book(std::move(outcome.file), {5, 10, 20}).status == exit_updated ? 0 : 2;
    });
    if (!status) {
        GTEST_SKIP() << cannot_hide_proc();
    }
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
}

// Without /proc, what is put at the name between the look that opens nothing
// for I/O and the open by name is refused, and neither file is changed:
// another regular file, by the check that it is the file looked at; a link
// to a device, before the device is opened; a socket, and a device whose
// driver is not there, by the open's own refusal (ENXIO, ENODEV).
enum class put_there { other_file, device_link, socket, driverless_device };
put_there swapped_in;

// A misc device number no driver serves here, whose open fails with ENODEV;
// -1 when none can be made (no CAP_MKNOD, a file system without devices).
int driverless_misc_minor(const fs::path& dir) {
    const fs::path node = dir / "driverless";
    for (const int minor : {111, 112, 113, 114, 115}) {
        fs::remove(node);
        if (mknod(node.c_str(), S_IFCHR | 0600, makedev(10, static_cast<unsigned>(minor))) != 0) {
            return -1;
        }
        const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        } else if (error == ENODEV) {
            fs::remove(node);
            return minor;
        }
    }
    fs::remove(node);
    return -1;
}
int driverless_minor = -1;

// What the test puts at the book's name after the look.
void put_another_file_there(const char* path) {
    fs::remove(path);
    switch (swapped_in) {
        case put_there::other_file:
            fs::rename(fs::path(path).parent_path() / "other.bin", path);
            break;
        case put_there::device_link:
            fs::create_symlink("/dev/null", path);
            break;
        case put_there::socket: {
            const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
            if (listener < 0 ||
                bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                _exit(3);
            }
            break;
        }
        case put_there::driverless_device:
            if (mknod(path, S_IFCHR | 0600, makedev(10, static_cast<unsigned>(driverless_minor))) !=
                0) {
                _exit(3);
            }
            break;
    }
}

TEST(OpenBookFile, WithoutProcWhatIsSwappedInIsRefused) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string other = random_book(10, 67);
    const struct {
        put_there swap;
        const char* reason;
    } cases[] = {
        {put_there::other_file,
         "not the file that was looked at: it was replaced while being opened"},
        {put_there::device_link, "not a regular file"},
        {put_there::socket, "not a regular file"},
        {put_there::driverless_device, "not a regular file"},
    };
    ASSERT_LT(book.string().size(), sizeof(sockaddr_un{}.sun_path));
    for (const auto& c : cases) {
        fs::remove(book);
        write_file(book, random_book(10, 66));
        write_file(dir.path / "other.bin", other);
        swapped_in = c.swap;
        const auto status = without_proc([&] {
            if (c.swap == put_there::driverless_device) {
                driverless_minor = driverless_misc_minor(dir.path);
                if (driverless_minor < 0) {
                    return 78;
                }
            }
            looked_at_path looked = look_at_path(book.c_str());
            if (looked.refused) {
                return 2;
            }
            put_another_file_there(book.c_str());
            const open_outcome outcome =
                open_looked_at(std::move(looked.look), book_access::read_write);
            return outcome.result == open_result::not_regular_file && outcome.reason == c.reason
                       ? 0
                       : 1;
        });
        if (!status) {
            GTEST_SKIP() << cannot_hide_proc();
        }
        if (*status == 78) {
            std::cout << "no device node without a driver can be made here (no CAP_MKNOD, or "
                         "every misc number tried is served); that case is not tried\n";
            continue;
        }
        EXPECT_EQ(*status, 0) << c.reason << " " << static_cast<int>(c.swap);
        if (c.swap == put_there::other_file) {
            EXPECT_EQ(read_file(book), other);
        }
    }
}

// With standard input, output and error all closed, and no null device put
// on them, the book still gets a descriptor above them: what is written to
// standard output or error can never land in it.
TEST(OpenBookFile, NeverOnAStandardDescriptor) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    write_file(book, random_book(3, 69));
    const pid_t child = fork();
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        int worst = 1000;
        for (const book_access access : {book_access::read_write, book_access::read_only}) {
            const open_outcome outcome = open_book_file(book.c_str(), access);
            if (outcome.result != open_result::opened) {
                _exit(99);
            }
            worst = std::min(worst, static_cast<int>(outcome.file.handle));
        }
        _exit(worst);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_GE(WEXITSTATUS(status), 3);
    EXPECT_NE(WEXITSTATUS(status), 99);
}

// Two books open in one process, each through its own view: a fault in one
// is that book's alone, the other is read and written whole, and a book
// opened after the fault is too.
TEST(BookView, AFaultInOneBookLeavesTheOtherWhole) {
    if (const auto blocker = fault_address_blocker()) {
        GTEST_SKIP() << *blocker;
    }
    temp_dir dir;
    const std::string before = random_book(1000, 3);
    const fs::path cut = dir.path / "cut.bin";
    const fs::path other = dir.path / "other.bin";
    const fs::path next = dir.path / "next.bin";
    for (const auto& path : {cut, other, next}) {
        write_file(path, before);
    }
    open_outcome first = open_book_file(cut.c_str(), book_access::read_write);
    open_outcome second = open_book_file(other.c_str(), book_access::read_write);
    ASSERT_EQ(first.result, open_result::opened);
    ASSERT_EQ(second.result, open_result::opened);
    // Each maps a window over its whole book.
    ASSERT_FALSE(read_record(first.file, 0).failure);
    ASSERT_FALSE(read_record(second.file, 0).failure);
    fs::resize_file(cut, 0);
    const auto faulted = read_record(first.file, 999);
    ASSERT_TRUE(faulted.failure);
    EXPECT_EQ(faulted.failure->kind, failure_kind::faulted);
    // The first byte of the record that faulted: which one depends on how
    // the copy of its fields is made.
    EXPECT_EQ(faulted.failure->offset / 20, 999);
    EXPECT_TRUE(read_record(first.file, 0).failure);

    auto record = read_record(second.file, 999);
    ASSERT_FALSE(record.failure);
    record.value.learning_value = 3;
    EXPECT_FALSE(write_record(second.file, 999, record.value));
    EXPECT_FALSE(close_book_file(second.file));
    EXPECT_FALSE(close_book_file(first.file));
    EXPECT_EQ(fs::file_size(cut), 0u);

    open_outcome third = open_book_file(next.c_str(), book_access::read_write);
    ASSERT_EQ(third.result, open_result::opened);
    EXPECT_FALSE(write_record(third.file, 999, record.value));
    EXPECT_FALSE(close_book_file(third.file));
    std::string expected = before;
    expected.replace(999 * 20 + 16, 4, std::string("\x03\0\0\0", 4));
    EXPECT_EQ(read_file(other), expected);
    EXPECT_EQ(read_file(next), expected);
}

// The fault handler knows the views of eight books open at once; a ninth
// book open with them is reached through positioned calls, where a fault
// cannot happen, and is written as well.
TEST(BookView, ANinthBookOpenAtOnceGoesPositioned) {
    temp_dir dir;
    const std::string before = random_book(3, 7);
    std::vector<open_outcome> books;
    for (int i = 0; i < 9; ++i) {
        const fs::path path = dir.path / ("book" + std::to_string(i));
        write_file(path, before);
        books.push_back(open_book_file(path.c_str(), book_access::read_write));
        ASSERT_EQ(books.back().result, open_result::opened);
        const auto run = begin_run(books.back().file, 1, 2);
        ASSERT_FALSE(run.failure);
        EXPECT_EQ(run.value.in_view, i < 8) << i;
        const std::int32_t three = 3;
        const store_result stored =
            store_given_values(books.back().file, part_of(run.value, 0, 1), &three, 1);
        EXPECT_EQ(stored.updated, 1) << i;
        EXPECT_FALSE(stored.failure) << i;
    }
    std::string expected = before;
    expected.replace(1 * 20 + 16, 4, std::string("\x03\0\0\0", 4));
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(close_book_file(books[static_cast<std::size_t>(i)].file));
        EXPECT_EQ(read_file(dir.path / ("book" + std::to_string(i))), expected) << i;
    }
}

// A book closed gives up its place among the eight the fault handler
// knows: books opened one after another, each closed before the next (by
// close_book_file, by going out of scope, or by another book moved over
// it), are each reached through a view, however many.
TEST(BookView, AClosedBookGivesUpItsPlace) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    write_file(path, random_book(3, 9));
    const auto opened_in_view = [&path](book_file& file) {
        open_outcome book = open_book_file(path.c_str(), book_access::read_write);
        EXPECT_EQ(book.result, open_result::opened);
        file = std::move(book.file);
        const auto run = begin_run(file, 0, 3);
        return !run.failure && run.value.in_view;
    };
    book_file held;
    for (int i = 0; i < 12; ++i) {
        {
            book_file file;
            EXPECT_TRUE(opened_in_view(file)) << "closed " << i;
            EXPECT_FALSE(close_book_file(file));
        }
        {
            book_file file;
            EXPECT_TRUE(opened_in_view(file)) << "out of scope " << i;
        }
        EXPECT_TRUE(opened_in_view(held)) << "moved over " << i;
    }
}

// Through a view, a page none of whose records change is never made
// writable, so never dirty: after a pass that changes records in two pages
// alone, those two are the only dirty pages of the book (the cachestat call,
// Linux 6.5 and later).
TEST(BookView, OnlyPagesWithChangesAreWritten) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    const std::string before = random_book(100'000, 59);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    std::string start = after_pass;
    // Records whose learning values lie in pages 3 and 40, and no other.
    const std::vector<std::size_t> changed = {3 * 4096 / 20 + 1, 3 * 4096 / 20 + 7,
                                              40 * 4096 / 20 + 2};
    for (const std::size_t index : changed) {
        start.replace(index * 20 + 16, 4, before, index * 20 + 16, 4);
        ASSERT_NE(learning_value_at(start, index), learning_value_at(after_pass, index));
    }
    // Written a page at a time, so that the system caches it in pages, not
    // in larger blocks that it would count dirty as a whole.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (std::size_t at = 0; at < start.size(); at += 4096) {
        const std::size_t size = std::min<std::size_t>(4096, start.size() - at);
        ASSERT_EQ(pwrite(fd, start.data() + at, size, static_cast<off_t>(at)),
                  static_cast<ssize_t>(size));
    }
    ASSERT_EQ(fsync(fd), 0);
    struct {
        std::uint64_t offset, length;
    } range{0, 0};
    struct {
        std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
    } counts{};
    constexpr long cachestat_call = 451;
    if (syscall(cachestat_call, fd, &range, &counts, 0) != 0) {
        close(fd);
        GTEST_SKIP() << (under_emulator() ? "qemu-user passes no cachestat call"
                                          : "no cachestat call on this kernel")
                     << " to count dirty pages";
    }
    ASSERT_EQ(counts.dirty, 0u);
    open_outcome book = open_book_file(path.c_str(), book_access::read_write);
    ASSERT_EQ(book.result, open_result::opened);
    ASSERT_TRUE(book.file.view != nullptr);
    EXPECT_EQ(update_book(std::move(book.file), {5, 10, 20}).status, exit_updated);
    ASSERT_EQ(syscall(cachestat_call, fd, &range, &counts, 0), 0);
    close(fd);
    EXPECT_TRUE(read_file(path) == after_pass);
    EXPECT_EQ(counts.dirty, 2u);
}

// A book of a local disk file system or tmpfs is reached through a view;
// one of a FUSE file system (failing_fs_test.cpp) through positioned calls.
TEST(BookView, OnlyOnLocalStorage) {
    const fs::path shm = "/dev/shm";
    std::vector<fs::path> places = {fs::temp_directory_path()};
    if (fs::is_directory(shm) && access(shm.c_str(), W_OK) == 0) {
        places.push_back(shm);
    }
    for (const fs::path& place : places) {
        const fs::path path = place / ("booklearn-view-" + std::to_string(getpid()));
        write_file(path, random_book(3, 5));
        {
            open_outcome book = open_book_file(path.c_str(), book_access::read_write);
            ASSERT_EQ(book.result, open_result::opened);
            const auto run = begin_run(book.file, 0, 3);
            ASSERT_FALSE(run.failure);
            EXPECT_TRUE(run.value.in_view) << place;
            EXPECT_EQ(run.value.count, 3) << place;
        }
        fs::remove(path);
    }
}

}  // namespace
