/*
 * Supports the tests: expected standard output with the platform's line end, temporary
 * directories, whole-file reads and writes, and the book's bytes. A book is a run of 20-byte
 * records: 12 leading bytes, then the frequency at bytes 12–15 and the learning value at 16–19,
 * both little-endian. record_of builds records through put_le32, and frequency_at and
 * learning_value_at read them through le32_at. random_book chains these into books fixed by a
 * seed, and updated_book rewrites each learning value with learning_value_for to give the bytes a
 * correct pass should leave.
 */
#include "test_support.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "book/rule.h"

// On Windows "a\nb" becomes "a\r\nb"; elsewhere the text is unchanged.
std::string as_text_output(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += line_end;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Only one trailing end is removed, with "\r\n" checked first so no lone '\r' is left: "x\r\n"
// gives "x", and "x" stays "x".
std::string without_line_end(const std::string& errors) {
    const std::string end = errors.ends_with("\r\n") ? "\r\n" : "\n";
    return errors.ends_with(end) ? errors.substr(0, errors.size() - end.size()) : errors;
}

const std::string three_prompts = as_text_output(
    "enter min frequency to have learning value  1\n"
    "enter min frequency to have learning value  2\n"
    "enter min frequency to have learning value  3\n");

// Tries up to 100 random names; create_directory returns false for a name that already exists, so
// a clash just tries again. Permissions become all, so an unprivileged run can write there.
temp_dir::temp_dir() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("booklearn-test-" + std::to_string(entropy()));
        if (fs::create_directory(candidate)) {
            path = candidate;
            fs::permissions(path, fs::perms::all);
            return;
        }
    }
    throw std::runtime_error("cannot make a temp directory");
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
temp_dir::~temp_dir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Dot names are the run's .input, .output and .errors; sorting makes comparisons
        // independent of directory order.
        if (!name.starts_with(".")) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush is checked so that a failed write throws here rather than passing silently.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

namespace {

// Least significant byte first: 0x01020304 appends 04 03 02 01, and -1 appends FF FF FF FF.
void put_le32(std::string& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((bits >> shift) & 0xFFu));
    }
}

std::int32_t le32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // at() throws out_of_range when the four bytes run past the end of `bytes`.
        bits |= std::uint32_t{static_cast<unsigned char>(bytes.at(offset + i))} << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

}  // namespace

std::string record_of(const std::string& leading12, std::int32_t frequency,
                      std::int32_t learning_value) {
    std::string record = leading12;
    // The lead is cut to 12 bytes or padded with zero bytes.
    record.resize(12);
    put_le32(record, frequency);
    put_le32(record, learning_value);
    return record;
}

std::int32_t frequency_at(const std::string& book, std::size_t index) {
    // Record 2's frequency starts at byte 2 × 20 + 12 = 52.
    return le32_at(book, index * 20 + 12);
}

std::int32_t learning_value_at(const std::string& book, std::size_t index) {
    return le32_at(book, index * 20 + 16);
}

std::string random_book(const std::vector<std::int32_t>& frequencies, unsigned seed) {
    // One generator draws 12 leading bytes and then a learning value per record, so the same seed
    // and frequencies always give the same book.
    std::mt19937 random(seed);
    std::string book;
    for (const std::int32_t frequency : frequencies) {
        std::string leading;
        for (int i = 0; i < 12; ++i) {
            leading.push_back(static_cast<char>(random() & 0xFFu));
        }
        book += record_of(leading, frequency, static_cast<std::int32_t>(random()));
    }
    return book;
}

std::string random_book(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    // Frequencies fall in -3 to 30 inclusive. The records then draw from a generator seeded with
    // seed + 1.
    std::uniform_int_distribution<std::int32_t> spread(-3, 30);
    std::vector<std::int32_t> frequencies(count);
    for (auto& frequency : frequencies) {
        frequency = spread(random);
    }
    return random_book(frequencies, seed + 1);
}

std::string updated_book(std::string book, std::int32_t t1, std::int32_t t2, std::int32_t t3) {
    // Only whole records are rewritten: for 45 bytes, indices 0 and 1 fit (40 ≤ 45), index 2 would
    // need 60, and the last 5 bytes stay as they were.
    for (std::size_t index = 0; (index + 1) * 20 <= book.size(); ++index) {
        const std::int32_t f = frequency_at(book, index);
        const std::int32_t value = learning_value_for(f, t1, t2, t3);
        std::string field;
        put_le32(field, value);
        book.replace(index * 20 + 16, 4, field);
    }
    return book;
}
