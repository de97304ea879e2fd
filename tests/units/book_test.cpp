/*
 * Tests the 20-byte book record and the file layer that reads and writes it. A record holds 12
 * leading bytes, then frequency and learning value as little-endian signed 32-bit fields. The
 * tests cover encoding and decoding, counting whole records, reading and writing by index through
 * a mapped view or positioned calls, the opening rules, and offsets past 32 bits. Each test writes
 * its file with the shared helpers and opens it through opened_book, which closes the file when
 * its scope ends. A falsy result from write_record, close_book_file or use_positioned_calls is
 * taken as success.
 */
#include "book/book.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace {

TEST(Record, DecodesLittleEndianSignedFields) {
    record_bytes bytes{};
    for (std::size_t i = 0; i < 12; ++i) {
        bytes[i] = static_cast<char>(0xF0 + i);
    }
    // Bytes 12 to 15 are the frequency and 16 to 19 the learning value: FF FF FF FF reads as -1,
    // and 02 01 00 80 as 0x80000102, which is negative once its sign bit is set.
    const char tail[] = {'\xFF', '\xFF', '\xFF', '\xFF', '\x02', '\x01', '\x00', '\x80'};
    std::copy(std::begin(tail), std::end(tail), bytes.begin() + 12);

    const book_record record = read_record(record_run{bytes.data(), 0, 1, false}, 0);
    EXPECT_EQ(record.frequency, -1);
    EXPECT_EQ(record.learning_value, static_cast<std::int32_t>(0x80000102u));
    EXPECT_EQ(record.leading[0], 0xF0);
    EXPECT_EQ(record.leading[11], 0xFB);
    // Encoding the decoded record must give back all 20 bytes unchanged, leading bytes included.
    EXPECT_EQ(encode_record(record), bytes);
}

TEST(Record, EncodesLearningValueTwoAsLittleEndian) {
    const book_record record{{}, 300, 2};
    const record_bytes bytes = encode_record(record);
    // Frequency 300 is 0x012C, so it is stored low byte first as 2C 01 00 00.
    EXPECT_EQ(std::string(bytes.data() + 12, 8), std::string("\x2C\x01\0\0\x02\0\0\0", 8));
}

// The book opened for reading and writing, through its view where it has
// one or through positioned calls, closed at the end of the scope.
struct opened_book {
    book_file file;
    explicit opened_book(const fs::path& path, bool views = true) {
        open_outcome outcome = open_book_file(path.string().c_str(), book_access::read_write);
        EXPECT_EQ(outcome.result, open_result::opened) << outcome.reason;
        file = std::move(outcome.file);
        // With views off, the file is switched to positioned calls, so the same test runs without
        // the mapped view.
        if (!views) {
            EXPECT_FALSE(use_positioned_calls(file));
        }
    }
    // The check runs at scope end, so every test also checks that the file closes without error.
    ~opened_book() { EXPECT_FALSE(close_book_file(file)); }
    opened_book(const opened_book&) = delete;
    opened_book& operator=(const opened_book&) = delete;
};

TEST(CountRecords, CountsOnlyWholeRecords) {
    temp_dir dir;
    const std::pair<std::size_t, std::int64_t> cases[] = {
        {0, 0}, {19, 0}, {20, 1}, {41, 2}, {45, 2}};
    for (const auto& [size, count] : cases) {
        write_file(dir.path / "book", std::string(size, '\x5A'));
        opened_book book(dir.path / "book");
        EXPECT_EQ(count_records(book.file).value, count) << size << " bytes";
    }
}

// Through positioned calls, a record past the last whole one can be
// neither had nor written; a file that is not open has no count.
TEST(ReadWriteRecord, PastTheEndOrWithNoFileFailAndChangeNothing) {
    temp_dir dir;
    // Two records plus a 4-byte tail make 44 bytes, so a record at index 2 would need bytes 40 to
    // 59, and only 4 of them exist.
    const std::string before = random_book({1, 2}, 9) + "tail";
    write_file(dir.path / "book", before);
    {
        opened_book book(dir.path / "book", false);
        EXPECT_TRUE(read_record(book.file, 2).failure);
        book_record record{};
        record.learning_value = 3;
        EXPECT_TRUE(write_record(book.file, 2, record));
    }
    // The failed write must leave every byte in place, the tail included.
    EXPECT_EQ(read_file(dir.path / "book"), before);
    const book_file none;
    const auto count = count_records(none);
    EXPECT_TRUE(count.failure);
    // A book_file that was never opened reports failure and a count of -1.
    EXPECT_EQ(count.value, -1);
}

// Through a mapped view and through positioned calls alike.
TEST(ReadWriteRecord, WriteOnlyTheLearningValueOfTheirOwnRecord) {
    temp_dir dir;
    const std::string before = random_book({1, 2, 3}, 7) + "tail";
    for (const bool views : {true, false}) {
        // The file is rewritten on each pass, so the view pass and the positioned pass start from
        // the same bytes.
        write_file(dir.path / "book", before);
        {
            opened_book book(dir.path / "book", views);
            const auto record = read_record(book.file, 1);
            ASSERT_FALSE(record.failure);
            const record_bytes bytes = encode_record(record.value);
            EXPECT_EQ(std::string(bytes.data(), 20), before.substr(20, 20));
            book_record changed = record.value;
            changed.learning_value = 3;
            // What another program may have changed since the read stays.
            changed.leading[0] ^= 0xFF;
            changed.frequency += 1;
            EXPECT_FALSE(write_record(book.file, 1, changed));
            EXPECT_EQ(read_record(book.file, 1).value.learning_value, 3);
        }
        std::string expected = before;
        // Record 1 starts at byte 20 and its learning value at 20 + 16 = 36. Only those 4 bytes
        // change, although the leading bytes and frequency were altered as well.
        expected.replace(36, 4, std::string("\x03\0\0\0", 4));
        EXPECT_EQ(read_file(dir.path / "book"), expected) << "views " << views;
    }
}

TEST(OpenBookFile, NeverCreatesAndNeverOpensADirectory) {
    temp_dir dir;
    const fs::path missing = dir.path / "missing";
    EXPECT_EQ(open_book_file(missing.string().c_str(), book_access::read_write).result,
              open_result::missing);
    EXPECT_EQ(open_book_file(missing.string().c_str(), book_access::read_only).result,
              open_result::missing);
    // Opening a missing file for writing must not create it.
    EXPECT_FALSE(fs::exists(missing));
    // Below a file, as below a missing folder: nothing is there.
    write_file(dir.path / "file", "");
    for (const fs::path& below : {dir.path / "file" / "book", missing / "book"}) {
        EXPECT_EQ(open_book_file(below.string().c_str(), book_access::read_only).result,
                  open_result::missing)
            << below;
    }
    for (const book_access access : {book_access::read_write, book_access::read_only}) {
        const open_outcome outcome = open_book_file(dir.path.string().c_str(), access);
        // A directory gets its own result, with a reason to show.
        EXPECT_EQ(outcome.result, open_result::directory);
        EXPECT_FALSE(outcome.reason.empty());
    }
}

// Sparse, so it costs no disk: records just below, across and above 2^31 and
// 2^32 bytes land at their own offsets.
TEST(LargeBook, PositionsPastThirtyTwoBits) {
    temp_dir dir;
    const fs::path path = dir.path / "book";
    // 5 × 2^30 + 7 bytes hold 268435456 whole records, with 7 bytes left over.
    constexpr std::int64_t size = (std::int64_t{5} << 30) + 7;
    write_file(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(size));

    // 107374182 × 20 = 2147483640, so that record spans 2^31. 214748364 × 20 = 4294967280, so that
    // one spans 2^32. Each such index has a neighbour on either side.
    const std::int64_t indexes[] = {0,         107374181, 107374182, 107374183,
                                    214748363, 214748364, 214748365, size / 20 - 1};
    {
        opened_book book(path);
        EXPECT_EQ(count_records(book.file).value, size / 20);
        for (const std::int64_t index : indexes) {
            book_record record{};
            // The frequency is the index itself, so each read shows the record came from its own
            // offset.
            record.leading.fill(static_cast<unsigned char>(index & 0x7F));
            record.frequency = static_cast<std::int32_t>(index);
            record.learning_value = 0;
            const record_bytes bytes = encode_record(record);
            ASSERT_EQ(write_at(book.file, index * 20, bytes.data(), 20).value, 20) << index;
        }
        for (const std::int64_t index : indexes) {
            auto record = read_record(book.file, index);
            ASSERT_FALSE(record.failure);
            EXPECT_EQ(record.value.frequency, static_cast<std::int32_t>(index));
            record.value.learning_value = -static_cast<std::int32_t>(index);
            ASSERT_FALSE(write_record(book.file, index, record.value)) << index;
        }
        for (const std::int64_t index : indexes) {
            const auto record = read_record(book.file, index);
            ASSERT_FALSE(record.failure);
            EXPECT_EQ(record.value.frequency, static_cast<std::int32_t>(index));
            EXPECT_EQ(record.value.learning_value, -static_cast<std::int32_t>(index));
        }
    }
    // Read back another way: each record where its index says.
    std::ifstream in(path, std::ios::binary);
    for (const std::int64_t index : indexes) {
        std::string bytes(20, '\0');
        // The index × 20 offset is computed in 64 bits here too, so the stream seeks past 4 GiB.
        in.seekg(index * 20);
        ASSERT_TRUE(in.read(bytes.data(), 20)) << index;
        EXPECT_EQ(frequency_at(bytes, 0), static_cast<std::int32_t>(index));
    }
    // Writes inside the file must not change its size.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), size);
}

}  // namespace
