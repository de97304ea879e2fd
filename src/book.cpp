#include "book.h"

#include "book_view.h"

namespace {

void store_le32(char* p, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i, bits >>= 8) {
        p[i] = static_cast<char>(bits & 0xFFu);
    }
}

}  // namespace

book_record decode_record(const record_bytes& bytes) {
    book_record record{};
    for (std::size_t i = 0; i < record.leading.size(); ++i) {
        record.leading[i] = static_cast<unsigned char>(bytes[i]);
    }
    record.frequency = load_le32(bytes.data() + frequency_offset);
    record.learning_value = load_le32(bytes.data() + learning_value_offset);
    return record;
}

record_bytes encode_record(const book_record& record) {
    record_bytes bytes{};
    for (std::size_t i = 0; i < record.leading.size(); ++i) {
        bytes[i] = static_cast<char>(record.leading[i]);
    }
    store_le32(bytes.data() + frequency_offset, record.frequency);
    store_le32(bytes.data() + learning_value_offset, record.learning_value);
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
    const record_bytes bytes = encode_record(record);
    // Only the learning value: bytes 0-15 of the copy are those just read,
    // so writing them would change nothing, but could undo another
    // program's change to them made since. Its 4 bytes at a multiple of 4
    // go into a view as one aligned store.
    constexpr std::int64_t field_size = 4;
    const std::int64_t offset = index * record_size + learning_value_offset;
    return write_at(book, offset, bytes.data() + learning_value_offset, field_size) == field_size;
}
