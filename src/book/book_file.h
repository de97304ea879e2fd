// The open book: the operating system's own file, with no buffer of ours in
// between, so nothing is written later than asked or anywhere but where asked.
// On a local disk file system (or tmpfs) a book opened for reading and
// writing is reached through a shared mapped view, a window at a time: the
// page cache is then the one copy of the file, and only the learning values
// that change are stored. Anywhere else (network and FUSE file systems, which
// write a mapped page back whole) it is reached through positioned calls, a
// block of records at a time: one read, and for a block with changes one
// write from its first changed learning value to its last.
// One implementation per platform: book_file_linux.cpp, book_file_windows.cpp;
// what both share is in book_file.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "book/rule.h"

// The mapped window and its fault cell, private to the layer.
struct book_view;

// The open file. Owns what it opened: moved, never copied; the destructor
// closes what is still open without a word, close_book_file says how it went.
struct book_file {
    std::intptr_t handle = -1;     // a descriptor, or a Windows HANDLE
    book_view* view = nullptr;     // null: positioned calls
    std::vector<char> block;       // the positioned path's block in hand, as read
    std::vector<char> changed;     // the span of it to write, with the new values
    std::int64_t written_to = -1;  // the end of the last positioned write that moved bytes

    book_file() = default;
    book_file(std::intptr_t opened) : handle(opened) {}
    book_file(book_file&& other) noexcept;
    book_file& operator=(book_file&& other) noexcept;
    book_file(const book_file&) = delete;
    book_file& operator=(const book_file&) = delete;
    ~book_file();
};

// What went wrong, as a value.
enum class failure_kind {
    call_failed,  // the system call failed, moving nothing: `cause` is its reason
    came_short,   // the call moved `moved` bytes, fewer than asked
    faulted,      // an access to the view failed: the page could not be read or stored
};

struct book_failure {
    failure_kind kind = failure_kind::call_failed;
    std::string cause;        // the system's reason
    std::int64_t offset = 0;  // the file byte it happened at
    std::int64_t moved = 0;   // for came_short: of the record's learning value, when storing
    bool put_back = false;    // for a short write: the bytes as read were written back
    bool in_store = false;    // it happened storing a learning value, not reading
    bool no_space = false;    // the file system had no space left for it
};

// A value, or why it could not be had.
template <typename T>
struct book_result {
    T value{};
    std::optional<book_failure> failure;
};

enum class book_access { read_write, read_only };

enum class open_result {
    opened,
    missing,           // nothing is at the path, or a folder on the way to it is missing
    directory,         // a folder
    not_regular_file,  // a device, a FIFO, a socket, a kernel file: refused untouched
    refused,           // there, but not opened: no permission, held unshared by another program
};

// The reason of an open_outcome refused for what the file is, not for a
// failure to check it.
inline constexpr const char* not_a_regular_file = "not a regular file";

struct open_outcome {
    open_result result = open_result::refused;
    book_file file;
    std::string reason;  // the system's reason it was not opened, for a message
};

// Opens the existing regular file at `path` (a link is followed), never
// creating or truncating it; what is not a regular file of a file system that
// stores files is refused without being opened for I/O where the platform
// allows. The path is looked at once: the outcome says what was found there.
open_outcome open_book_file(const char* path, book_access access);

// What a look at a path found, before anything there is opened for I/O: on
// POSIX, a descriptor that can read and write nothing, and what it is; on
// Windows, only the path. Owns its descriptor.
struct book_look {
    std::string path;
    std::intptr_t handle = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool link = false;  // the name was a symbolic link, or could not be told apart from one

    book_look() = default;
    book_look(book_look&& other) noexcept;
    book_look& operator=(book_look&& other) noexcept;
    book_look(const book_look&) = delete;
    book_look& operator=(const book_look&) = delete;
    ~book_look();
};

// The platform's two halves of open_book_file. The look refuses what is no
// book at `path` (the outcome it returns instead); the open then opens the
// file looked at for `access`, checks that it is that file and a regular
// one, and on POSIX gives it a descriptor that is never 0, 1 or 2.
struct looked_at_path {
    std::optional<open_outcome> refused;  // set where the look refuses
    book_look look;
};
looked_at_path look_at_path(const char* path);
open_outcome open_looked_at(book_look look, book_access access);

// Closes the file and says whether the system reported an error, such as a
// write it kept until now and could not make. The file is closed either way.
std::optional<book_failure> close_book_file(book_file& file);

// The file's size in bytes now.
book_result<std::int64_t> file_size(const book_file& file);

// One positioned call: up to `size` bytes at `offset`; the count moved (0 at
// the end of the file). Never retried.
book_result<std::int64_t> read_at(const book_file& file, std::int64_t offset, char* bytes,
                                  std::int64_t size);
book_result<std::int64_t> write_at(const book_file& file, std::int64_t offset, const char* bytes,
                                   std::int64_t size);

// `size` bytes at `offset`, with as many positioned calls as it takes: the
// count read, fewer only where the file ends first. Fails with the first call
// that fails, never retried.
book_result<std::int64_t> read_fully(const book_file& file, std::int64_t offset, char* bytes,
                                     std::int64_t size);

// Whole records in place, 20 bytes each, for the pass to read.
struct record_run {
    const char* bytes = nullptr;  // record `first`
    std::int64_t first = 0;
    std::int64_t count = 0;
    bool in_view = false;  // false: a block read into the file's own buffer
};

// The run from record `first`, at most `most` records (at least one): those
// the mapped window holds, mapping it; or a block of up to
// store_chunk_records from one positioned read. Fails when not even record
// `first` can be had whole.
book_result<record_run> begin_run(book_file& file, std::int64_t first, std::int64_t most);

// The most records one store_learning_values takes: their learning values
// span at most 64 pages of 4 KiB.
inline constexpr std::int64_t store_chunk_records = 63 * 4096 / 20;

// Records `from` to `from + count - 1` of `run` as a run of their own.
record_run part_of(const record_run& run, std::int64_t from, std::int64_t count);

// The first record of `run` whose learning value lies in its page `page` or
// a later one: the book's pages of 4 KiB, counted from the one that holds
// the run's first learning value (no value spans two). run.count past the
// last page.
std::int64_t first_in_page(const record_run& run, int page);

struct store_result {
    std::int64_t updated = 0;  // records of the run that now hold their value
    std::int64_t changed = 0;  // of those, the records whose value differed from the one read
    std::optional<book_failure> failure;
};

// Gives each record of `run` (at most store_chunk_records) the learning
// value its frequency earns under `limits`, writing only where it differs
// from what was read, in increasing order. In a view, only the run's pages k
// whose bit k is set in `changed_pages` (those that hold a value that
// differs) are made writable and stored into, each value worked out from the
// frequency as it is read there; on the positioned path, one write spans the
// first changed value to the last, the bytes between as read. On a failure,
// `updated` counts the records before the one its offset names, which hold
// their value; where a read of the run failed before any store, `updated` is
// 0 and the records before the one named can be had in a run of their own.
store_result store_learning_values(book_file& file, const record_run& run, thresholds limits,
                                   std::uint64_t changed_pages);

// The same with the values given: record i of `run` gets `values[i]`.
store_result store_given_values(book_file& file, const record_run& run, const std::int32_t* values,
                                std::uint64_t changed_pages);

// Gives up the book's view, if it has one: from here on it is reached through
// positioned calls, as on a file system where no view is used. The failure
// when the system reports one unmapping it.
std::optional<book_failure> use_positioned_calls(book_file& file);
