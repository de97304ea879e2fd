#include "book.h"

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
    if (read_at(book, index * record_size, bytes.data(), record_size) != record_size) {
        return std::nullopt;
    }
    return decode_record(bytes);
}

bool write_record(book_file book, std::int64_t index, const book_record& record) {
    const record_bytes bytes = encode_record(record);
    return write_at(book, index * record_size, bytes.data(), record_size) == record_size;
}
