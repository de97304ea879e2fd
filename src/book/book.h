// The book: a flat file of 20-byte records, and the operations on it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "book/book_file.h"

// Looked up in the current directory; the name is fixed.
inline constexpr const char* book_name = "booknewformat358.bin";

inline constexpr std::int64_t record_size = 20;

// One record. Bytes 0-11 are opaque, 12-15 hold `frequency` and 16-19
// `learning_value`, both signed 32-bit little-endian.
struct book_record {
    std::array<unsigned char, 12> leading;
    std::int32_t frequency;
    std::int32_t learning_value;
};

using record_bytes = std::array<char, record_size>;

// The bytes of a 32-bit value in the other order, for big-endian hosts.
constexpr std::uint32_t swapped_bytes(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// A signed 32-bit little-endian field at `p`, whatever the host's byte order:
// one load on a little-endian host.
inline std::int32_t load_le32(const char* p) {
    std::uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = swapped_bytes(value);
    }
    return static_cast<std::int32_t>(value);
}

// And back: one store on a little-endian host.
inline void store_le32(char* p, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    if constexpr (std::endian::native == std::endian::big) {
        bits = swapped_bytes(bits);
    }
    std::memcpy(p, &bits, sizeof bits);
}

inline constexpr std::int64_t frequency_offset = 12;
inline constexpr std::int64_t learning_value_offset = 16;

// The two fields straight from a record's stored bytes, for sweeps over
// many records at once.
inline std::int32_t stored_frequency(const char* record) {
    return load_le32(record + frequency_offset);
}
inline std::int32_t stored_learning_value(const char* record) {
    return load_le32(record + learning_value_offset);
}

// The record's 20 bytes as stored; the byte order is little-endian whatever
// the host's.
static_assert(sizeof(book_record) == record_size && offsetof(book_record, frequency) == 12 &&
              offsetof(book_record, learning_value) == 16);

inline record_bytes encode_record(const book_record& record) {
    record_bytes bytes{};
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes.data(), &record, sizeof record);
    } else {
        std::memcpy(bytes.data(), record.leading.data(), record.leading.size());
        store_le32(bytes.data() + frequency_offset, record.frequency);
        store_le32(bytes.data() + learning_value_offset, record.learning_value);
    }
    return bytes;
}

// The number of whole records, from the size of the file; a remainder under
// 20 bytes does not count.
book_result<std::int64_t> count_records(const book_file& book);

// Record `index` by value, from one read of its 20 bytes.
book_result<book_record> read_record(book_file& book, std::int64_t index);

// Writes record `index` back: of its 20 bytes, only the learning value
// (bytes 16-19) can differ from what is stored, and only they are written,
// where they differ. The bytes are with the operating system when it returns.
std::optional<book_failure> write_record(book_file& book, std::int64_t index,
                                         const book_record& record);

// Asks for the book's line three pages past `record`, to have it at hand
// when a sweep over the records reaches it: the processor's own prefetching
// stops at each 4 KiB page, and a sweep that waits for each page's first
// lines runs about a third slower. Called once a record, spread over the
// loop, as a burst of a page's lines at once stalls on them. A hint only,
// which never faults, so it may reach past the records in hand.
inline void ask_for_line_ahead(const char* record) {
    constexpr std::uintptr_t ahead = 3 * 4096;
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(record) + ahead));
}

// Record `index` of a run by value.
inline book_record read_record(const record_run& run, std::int64_t index) {
    // Field by field: where only some fields are used, the compiler then
    // loads just those, and nothing goes through memory on the way.
    const char* const stored = run.bytes + index * record_size;
    book_record record;
    std::memcpy(record.leading.data(), stored, record.leading.size());
    record.frequency = stored_frequency(stored);
    record.learning_value = stored_learning_value(stored);
    return record;
}
