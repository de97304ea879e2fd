/*
 * Writes a sample book through the create-only steps of new_book. It refuses before creating
 * anything when the name is in use or the space is short, then begins a book, writes seeded random
 * records in blocks, and either names the book or discards it. While the book is being made, the
 * file-scope pointer unfinished points at it, so discard_unfinished_book can remove it from an
 * exit that must be immediate. Every return after the book is begun goes through finished, which
 * clears that pointer.
 */
#include "booksample/sample_book.h"

#include <cmath>
#include <random>
#include <vector>

#include "book/book.h"
#include "booksample/new_book.h"
#include "console/amounts.h"
#include "console/process_setup.h"
#include "console/progress.h"

namespace {

// The records, in blocks, shown on `progress`; nullopt when all are written,
// else why not.
std::optional<std::string> write_records(const new_book& book, std::int64_t records,
                                         std::uint64_t seed, progress_line& progress) {
    // Each record draws from the generator in the same order (leading bytes, frequency, learning
    // value), so the same seed and count always give the same bytes.
    std::mt19937_64 random(seed);
    // Log-uniform: about as many records from 1 to 10 as from 100 to 1000.
    std::uniform_real_distribution<double> log_frequency(0.0, std::log(1000.0));
    std::vector<char> block;
    constexpr std::int64_t block_records = 1 << 16;
    for (std::int64_t i = 0; i < records; ++i) {
        book_record record{};
        for (auto& byte : record.leading) {
            byte = static_cast<unsigned char>(random() & 0xFF);
        }
        // exp of a draw in [0, ln 1000) lies in [1, 1000), and truncating then subtracting one
        // gives 0 to 999: a draw of 2.3 gives about 9.97, then 9, then 8.
        record.frequency = static_cast<std::int32_t>(std::exp(log_frequency(random))) - 1;
        record.learning_value = static_cast<std::int32_t>(random() % 4);
        const record_bytes bytes = encode_record(record);
        block.insert(block.end(), bytes.begin(), bytes.end());
        // Each record adds record_size bytes, so a block reaches exactly 65536 records' worth.
        // With 100000 records, writes and progress happen at 65536 and at 100000. With zero
        // records nothing is written, and an empty book is still named.
        if (static_cast<std::int64_t>(block.size()) == block_records * record_size ||
            i + 1 == records) {
            if (auto failure =
                    write_all(book, block.data(), static_cast<std::int64_t>(block.size()))) {
                return failure;
            }
            block.clear();
            show_progress(progress, i + 1);
        }
    }
    return std::nullopt;
}

std::string taken(const std::string& name, at_name what) {
    return name +
           (what == at_name::dangling_link
                ? ": is a dangling symbolic link (a link to nothing); nothing written"
                : ": exists already; nothing written") +
           "; remove it, or name another FILE";
}

// The book while it is made, for a run that must end at once.
new_book* unfinished = nullptr;

// The outcome of a book begun; it is named or gone by now.
sample_outcome finished(sample_outcome outcome) {
    unfinished = nullptr;
    return outcome;
}

}  // namespace

sample_outcome write_sample_book(const char* path, std::int64_t records, std::uint64_t seed) {
    const std::string name = path;
    if (const at_name what = what_is_at(path); what != at_name::nothing) {
        return {false, taken(name, what)};
    }
    // main limits records to INT64_MAX / record_size, so this product fits.
    const std::int64_t size = records * record_size;
    const auto free = free_space_for(path);
    // When the free space cannot be had, the check is skipped.
    if (free && size > *free) {
        return {false, name + ": needs " + readable_size(size) + ", but only " +
                           readable_size(*free) + " is free there; nothing written"};
    }
    begun begin = begin_new_book(path);
    if (!begin.made) {
        return {false, name + ": cannot create it: " + begin.failure};
    }
    // Points into the local begin, so it is valid only until this function returns.
    unfinished = &begin.book;
    std::string failure;
    progress_line progress = start_progress("booksample", records, progress_unit::records);
    if (const auto not_written = write_records(begin.book, records, seed, progress)) {
        clear_progress(progress);
        failure = "cannot write it: " + *not_written;
    } else {
        // Kept on the screen while the system stores the book, which can take
        // a while on a slow disk.
        const naming named = name_book(begin.book, path);
        clear_progress(progress);
        if (named.named) {
            return finished({true, {}});
        }
        // Something took the name after the first check. If it is gone again by now, the message
        // still says something exists.
        if (named.name_taken) {
            discard_book(begin.book);
            const at_name what = what_is_at(path);
            return finished(
                {false, taken(name, what == at_name::nothing ? at_name::something : what)});
        }
        failure = "cannot give it its name: " + named.failure;
    }
    discard_book(begin.book);
    // Checked after discarding, so an interruption is reported in place of the write or naming
    // failure.
    if (interruption_requested()) {
        return finished({false, "interrupted; nothing was made"});
    }
    return finished({false, name + ": " + failure + "; nothing is left of it"});
}

// Does nothing before a book is begun, or after finished has cleared the pointer.
void discard_unfinished_book() {
    if (unfinished != nullptr) {
        discard_book(*unfinished);
    }
}
