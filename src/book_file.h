// The open book: the operating system's own file. A book opened for reading
// and writing is reached through a shared mapped view of it, a window of a
// few MiB at a time, so that a record is read from and stored into the
// system's copy of the file with no call per record; where no view can be
// had, through positioned reads and writes. No buffer of our own sits in
// between either way, so nothing is ever written later than asked, or
// anywhere but where asked.
// One implementation per platform: book_file_posix.cpp, book_file_windows.cpp;
// what both share is in book_file.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct book_view;

struct book_file {
    std::intptr_t handle = -1;  // a descriptor, or a Windows HANDLE
    book_view* view = nullptr;  // the mapped window, for a book opened to be rewritten
};

enum class book_access { read_write, read_only };

enum class open_result {
    opened,
    cannot_open,       // missing, a directory, no permission, or held unshared by another program
    not_regular_file,  // a device, a FIFO, a socket, a kernel file: refused untouched
};

struct open_outcome {
    open_result result = open_result::cannot_open;
    book_file file;
    std::string reason;  // why it was not opened, for a message
};

// Opens the existing file at `path` (a symbolic link is followed), never
// creating or truncating it, and only if it is a regular file of a file
// system that stores files. The path is looked at first; on Linux the look is
// itself an open that does no I/O, and only a regular file is then opened
// for I/O, so a FIFO or a device swapped in is never opened at all.
// `between_look_and_open` lets tests make that swap.
open_outcome open_book_file(const char* path, book_access access,
                            void (*between_look_and_open)(const char* path) = nullptr);

// The platform's half of open_book_file: looks, opens without blocking and
// without becoming a controlling terminal, and checks what it opened.
open_outcome open_regular_file(const char* path, book_access access);

// The file's size in bytes; nullopt when it cannot be had.
std::optional<std::int64_t> file_size(book_file file);

// Up to `size` bytes at `offset`: the count read (0 at the end of the file),
// or -1 on error. Never retried.
std::int64_t read_at(book_file file, std::int64_t offset, char* bytes, std::int64_t size);

// `size` bytes at `offset`, with the operating system when it returns, where
// any other program reading the file sees them: the count written, or -1 on
// error. Never retried, and never written past the end of the file as it was
// when the view was made.
std::int64_t write_at(book_file file, std::int64_t offset, const char* bytes, std::int64_t size);

// Why the last failed call of these failed, for a message.
std::string last_failure_reason();

// false when closing reports an error, such as a write the system kept until
// now and then could not make.
bool close_book_file(book_file file);

// Where a write into a pipe whose reader has gone, or past the process's
// file-size limit, would end the process by a signal, makes it fail as a
// write instead, so the program can put things right and report.
void make_failed_writes_return();

// Opens the null device on each of standard input, output and error that is
// closed, so that no file the program opens later can take their place.
void open_closed_standard_streams();

// A new file at `path`, opened for writing: never one that exists already,
// whatever is there (a dangling symbolic link too). `exists` tells that case
// from other failures.
struct create_outcome {
    bool created = false;
    bool exists = false;
    book_file file;
    std::string reason;
};
create_outcome create_book_file(const char* path);

// The bytes this user may still write on the file system that holds the
// directory `directory`; nullopt when that cannot be had.
std::optional<std::int64_t> free_space_in(const char* directory);

// For tests and the benchmark: whether a book opened for reading and writing
// is reached through a view (the default) or through positioned calls only.
void use_mapped_views(bool wanted);
