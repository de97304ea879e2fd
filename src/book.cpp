#include "book.h"

#include <cstddef>

#include "book_view.h"

// On a little-endian host the stored bytes are the record's own layout, and
// one copy of all 20 moves them; the copy in whole stores and loads of the
// same sizes is also what lets the processor forward them quickly.
static_assert(sizeof(book_record) == record_size && offsetof(book_record, frequency) == 12 &&
              offsetof(book_record, learning_value) == 16);

book_record decode_record(const record_bytes& bytes) {
    book_record record{};
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&record, bytes.data(), sizeof record);
    } else {
        std::memcpy(record.leading.data(), bytes.data(), record.leading.size());
        record.frequency = load_le32(bytes.data() + frequency_offset);
        record.learning_value = load_le32(bytes.data() + learning_value_offset);
    }
    return record;
}

record_bytes encode_record(const book_record& record) {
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

std::optional<std::int64_t> count_records(book_file book) {
    const auto size = file_size(book);
    if (!size || *size < 0) {
        return std::nullopt;
    }
    return *size / record_size;
}

std::optional<book_record> read_record(book_file book, std::int64_t index) {
    record_bytes bytes;
    const std::int64_t count = read_at(book, index * record_size, bytes.data(), record_size);
    if (count != record_size) {
        if (count >= 0) {
            note_failure("the book ends inside this record: it was cut short by another program");
        }
        return std::nullopt;
    }
    return decode_record(bytes);
}

bool write_record(book_file book, std::int64_t index, const book_record& record) {
    // Only the learning value: bytes 0-15 of the copy are those just read,
    // so writing them would change nothing, but could undo another
    // program's change to them made since. Its 4 bytes at a multiple of 4
    // go into a view as one aligned store.
    char field[4];
    store_le32(field, record.learning_value);
    const std::int64_t offset = index * record_size + learning_value_offset;
    return write_at(book, offset, field, sizeof field) == sizeof field;
}
