// Temp directories, book bytes and running the real binaries, for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "book/book_file.h"

namespace fs = std::filesystem;

// Whether this is the AddressSanitizer build: its runtime, built into the
// programs, reserves address space, has an allocator of its own and needs
// descriptors of its own to start.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool built_with_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool built_with_address_sanitizer = true;
#else
inline constexpr bool built_with_address_sanitizer = false;
#endif
#else
inline constexpr bool built_with_address_sanitizer = false;
#endif

// A fresh directory under the system's temp directory, removed with its
// contents at the end of the scope. Open to every user, for unprivileged runs.
struct temp_dir {
    fs::path path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
// The names in `dir`, sorted, but those beginning with a dot: the run's own
// standard streams.
std::vector<std::string> names_in(const fs::path& dir);

// One 20-byte record as stored: 12 leading bytes, then frequency and learning
// value little-endian.
std::string record_of(const std::string& leading12, std::int32_t frequency,
                      std::int32_t learning_value);
// A record's learning value and frequency, read straight from the bytes.
std::int32_t frequency_at(const std::string& book, std::size_t index);
std::int32_t learning_value_at(const std::string& book, std::size_t index);

// Records with these frequencies, random leading bytes and random prior
// learning values.
std::string random_book(const std::vector<std::int32_t>& frequencies, unsigned seed);
// `count` random records, frequencies spread around the thresholds 5, 10, 20.
std::string random_book(std::size_t count, unsigned seed);

// What a correct pass makes of `book`: every whole record's bytes 16-19 set
// by the thresholds, every other byte as it was.
std::string updated_book(std::string book, std::int32_t t1, std::int32_t t2, std::int32_t t3);

// The answers that give the thresholds 5, 10 and 20, as typed.
inline constexpr const char* thresholds_5_10_20 = "5\n10\n20\n";

// The records the positioned path reads at a time, and a view stores at a
// time: the learning values of 63 pages.
inline constexpr std::size_t block_records = store_chunk_records;

// The platform's line end on a text stream: "\n", or "\r\n" on Windows.
extern const char* const line_end;
// `text` with each "\n" written as the platform writes it on a text stream.
std::string as_text_output(const std::string& text);
// The three prompts, byte for byte, as written to standard output.
extern const std::string three_prompts;

// The most characters of a common failure line, and of any line a program
// writes to standard error: the program's name included, the line end not.
inline constexpr std::size_t common_line_most = 100;
inline constexpr std::size_t any_line_most = 140;
// `errors` without its one line end, "\n" or "\r\n".
std::string without_line_end(const std::string& errors);

struct run_options {
    std::string input;                   // standard input, from a file
    std::optional<fs::path> input_path;  // or this file as standard input
    std::vector<std::string> arguments;
    fs::path program = BOOKLEARN_BINARY;

    // POSIX only.
    bool close_stdin = false;
    bool output_reader_gone = false;      // standard output: a pipe already closed at its other end
    bool output_pipe_full = false;        // or a pipe that is full, and that no one reads
    bool close_stdout = false;            // or no standard output at all
    bool close_stderr = false;            // no standard error either
    std::optional<fs::path> output_path;  // or this file as standard output
    // As root: a copy of the program in the run's directory, run as uid and
    // gid 65534. As anyone else: the program as it is, as that user.
    bool unprivileged = false;
    std::optional<std::uint64_t> file_size_limit;      // RLIMIT_FSIZE, SIGXFSZ at its default
    std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS, in bytes
    std::vector<int> ignored_signals;                  // ignored as the program starts
    std::vector<int> blocked_signals;                  // blocked as the program starts
    std::vector<std::string> environment;              // extra NAME=value entries
};

struct run_result {
    int status;  // the exit status, 128 + signal, or -1 when it ran out of time
    std::string output;
    std::string errors;
};

// Runs the program in `dir` and waits for it, killing it after `seconds`.
// Its output and errors pass through files in `dir`, ".output" and ".errors".
run_result run_program(const fs::path& dir, const run_options& options, int seconds = 60);
