/*
 * Writes a synthetic book of encoded random records into a newly created file, and refuses when
 * free space is too short or the path already exists. write_records builds a buffer of up to 65536
 * encoded records and writes it at a running offset, looping over short writes. write_sample_book
 * checks the space, creates the file, writes, closes, and removes the file if a write or the close
 * fails.
 */
#include "sample_book.h"

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "book.h"

namespace {

// Why the records could not all be written; empty when they were.
std::string write_records(const book_file& file, std::int64_t records, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // Log-uniform: about as many records from 1 to 10 as from 100 to 1000.
    std::uniform_real_distribution<double> log_frequency(0.0, std::log(1000.0));
    std::vector<char> block;
    constexpr std::int64_t block_records = 1 << 16;
    std::int64_t offset = 0;
    for (std::int64_t i = 0; i < records; ++i) {
        book_record record{};
        for (auto& byte : record.leading) {
            byte = static_cast<unsigned char>(random() & 0xFF);
        }
        // exp of a uniform value in [0, ln 1000) lies in [1, 1000); truncating it and subtracting
        // 1 gives 0 to 998, so exp(2.3) ≈ 9.97 becomes 9, then 8.
        record.frequency = static_cast<std::int32_t>(std::exp(log_frequency(random))) - 1;
        record.learning_value = static_cast<std::int32_t>(random() % 4);
        const record_bytes bytes = encode_record(record);
        block.insert(block.end(), bytes.begin(), bytes.end());
        // The block is written when it holds 65536 records or at the last record, so a final
        // partial block is written too; zero records write nothing.
        if (static_cast<std::int64_t>(block.size()) == block_records * record_size ||
            i + 1 == records) {
            // A short write is followed by another, which either goes on or
            // says why it cannot.
            for (std::int64_t done = 0; done < static_cast<std::int64_t>(block.size());) {
                const auto written = write_at(file, offset, block.data() + done,
                                              static_cast<std::int64_t>(block.size()) - done);
                if (written.failure) {
                    return written.failure->cause;
                }
                const std::int64_t count = written.value;
                // A call that moves no bytes but reports no failure would make this loop spin
                // forever, so it ends the write instead.
                if (count <= 0) {
                    return "the system took none of the bytes";
                }
                done += count;
                offset += count;
            }
            block.clear();
        }
    }
    return {};
}

std::string directory_of(const char* path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

}  // namespace

sample_outcome write_sample_book(const char* path, std::int64_t records, std::uint64_t seed) {
    const std::string name = path;
    const std::int64_t size = records * record_size;
    const auto free = free_space_in(directory_of(path).c_str());
    // When the free space cannot be learned, the check is skipped and the write is tried.
    if (free && size > *free) {
        return {false, name + ": a book of " + std::to_string(records) + " records takes " +
                           std::to_string(size) + " bytes, but only " + std::to_string(*free) +
                           " bytes are free there; nothing written"};
    }
    create_outcome created = create_book_file(path);
    if (created.exists) {
        return {false, name + ": exists already; nothing written"};
    }
    if (!created.created) {
        return {false, name + ": cannot create it: " + created.reason};
    }
    std::string reason = write_records(created.file, records, seed);
    const auto closed = close_book_file(created.file);
    // Success needs both the writes and the close; a write failure's reason takes precedence over
    // the close's.
    if (reason.empty() && !closed) {
        return {true, {}};
    }
    if (reason.empty()) {
        reason = closed->cause;
    }
    // Only the file made here is removed: a part of a book is no book.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return {false, name + ": cannot write it: " + reason + "; the part written was removed"};
}
