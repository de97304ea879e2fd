// The open book: the operating system's own file, reached only by positioned
// reads and writes of the caller's bytes. No buffer sits in between, so
// nothing is ever written later than asked, or anywhere but where asked.
// One implementation per platform: book_file_posix.cpp, book_file_windows.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct book_file {
    std::intptr_t handle = -1;  // a descriptor, or a Windows HANDLE
};

enum class book_access { read_write, read_only };

enum class open_result {
    opened,
    cannot_open,       // missing, a directory, no permission, or held unshared by another program
    not_regular_file,  // a device, a FIFO, a socket: refused without a byte read or written
};

struct open_outcome {
    open_result result = open_result::cannot_open;
    book_file file;
    std::string reason;  // why it was not opened, for a message
};

// Opens the existing file at `path` (a symbolic link is followed), never
// creating or truncating it, and only if it is a regular file. The path is
// looked at first, so a device or a FIFO is normally never opened; then the
// opened file itself is checked, so one swapped in after the look is closed
// untouched. `between_look_and_open` lets tests make that swap.
open_outcome open_book_file(const char* path, book_access access,
                            void (*between_look_and_open)(const char* path) = nullptr);

// The platform's half of open_book_file: opens without blocking (a FIFO) and
// without becoming a controlling terminal, then checks the opened file.
open_outcome open_regular_file(const char* path, book_access access);

// The file's size in bytes; nullopt when it cannot be had.
std::optional<std::int64_t> file_size(book_file file);

// One read of up to `size` bytes at `offset`: the count read (0 at the end of
// the file), or -1 on error. Never retried.
std::int64_t read_at(book_file file, std::int64_t offset, char* bytes, std::int64_t size);

// One write of `size` bytes at `offset`, handed to the operating system before
// it returns: the count written, or -1 on error. Never retried.
std::int64_t write_at(book_file file, std::int64_t offset, const char* bytes, std::int64_t size);

// Why the last failed call of these on this thread failed, for a message.
std::string last_failure_reason();

// false when closing reports an error, such as a write the system kept until
// now and then could not make.
bool close_book_file(book_file file);

// Where a write into a pipe whose reader has gone, or past the process's
// file-size limit, would end the process by a signal, makes it fail as a
// write instead, so the program can put things right and report.
void make_failed_writes_return();
