// Opt-in (label "large"): one whole pass of the binary over a sparse book of
// more than 4 GiB. It fills the book's sparse holes on disk.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process_posix.h"

namespace {

TEST(LargeBook, WholePassPastFourGiB) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    // Past 2^32 by 2^28 + 7 bytes, so 4563402759 bytes: count is 228170137 whole records, with 19
    // bytes left over.
    constexpr std::int64_t size = (std::int64_t{1} << 32) + (std::int64_t{1} << 28) + 7;
    constexpr std::int64_t count = size / 20;
    // Records 107374182 and 214748364 start at bytes 2147483640 and 4294967280, so they cross 2^31
    // and 2^32; their neighbours and both ends are marked too.
    const std::int64_t marked[] = {0,         107374181, 107374182, 107374183,
                                   214748363, 214748364, 214748365, count - 1};
    write_file(book, "");
    fs::resize_file(book, static_cast<std::uintmax_t>(size));
    const int fd = open(book.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (const std::int64_t index : marked) {
        const std::string record = record_of("marked-rec-" + std::to_string(index % 10), 500, 9);
        ASSERT_EQ(pwrite(fd, record.data(), 20, index * 20), 20);
    }
    // Seven of the 19 bytes past the last whole record, which the pass must leave as they were.
    ASSERT_EQ(pwrite(fd, "tail!!!", 7, count * 20), 7);

    run_options options;
    options.input = "5\n10\n20\n";
    ASSERT_EQ(run_program(dir.path, options, 3000).status, 0);

    for (const std::int64_t index : marked) {
        std::string record(20, '\0');
        ASSERT_EQ(pread(fd, record.data(), 20, index * 20), 20);
        EXPECT_EQ(record, record_of("marked-rec-" + std::to_string(index % 10), 500, 3)) << index;
    }
    for (const std::int64_t index : {std::int64_t{1}, std::int64_t{107374180}, count - 2}) {
        // Filled with ones, so zeros can only come from the file's unwritten holes.
        std::string record(20, '\1');
        ASSERT_EQ(pread(fd, record.data(), 20, index * 20), 20);
        EXPECT_EQ(record, std::string(20, '\0')) << index;
    }
    std::string tail(7, '\0');
    ASSERT_EQ(pread(fd, tail.data(), 7, count * 20), 7);
    EXPECT_EQ(tail, "tail!!!");
    // The pass neither truncates nor grows the book.
    EXPECT_EQ(lseek(fd, 0, SEEK_END), size);
    close(fd);
}

}  // namespace
