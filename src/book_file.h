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

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

// The layer's own state, here only so that read_at and write_at can serve
// the common case inline, where the size of the copy is known and it takes
// a few moves. Changed only by book_file.cpp and the platform files.
struct mapped_window {
    char* base = nullptr;
    std::int64_t offset = 0;  // of base, in the file
    std::int64_t length = 0;
    bool replaced = false;  // a fault put zero memory of our own in the view's place
};

struct book_view {
    bool usable = true;         // false once no view could be had: positioned calls from then on
    std::int64_t end = -1;      // the file's size when the view was first needed
    std::intptr_t mapping = 0;  // on Windows, the file-mapping object
    mapped_window window;
};

// Set by a fault in the window mapped now. It stays set, as the view it hit
// serves nothing more, until another window is mapped.
extern volatile std::sig_atomic_t view_faulted;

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

// read_at and write_at where the bytes are not in the window mapped now, and
// after a fault in it: the rest of book_file.cpp.
std::int64_t read_elsewhere(book_file file, std::int64_t offset, char* bytes, std::int64_t size);
std::int64_t write_elsewhere(book_file file, std::int64_t offset, const char* bytes,
                             std::int64_t size);
std::int64_t failed_in_view(book_file file, std::int64_t end);

// The bytes [offset, offset + size) in the window mapped now, if they are.
inline char* in_current_window(book_file file, std::int64_t offset, std::int64_t size) {
    if (file.view == nullptr) {
        return nullptr;
    }
    const mapped_window& window = file.view->window;
    if (window.base == nullptr || window.replaced || offset < window.offset ||
        offset + size > window.offset + window.length) {
        return nullptr;
    }
    return window.base + (offset - window.offset);
}

// Up to `size` bytes at `offset`: the count read (0 at the end of the file),
// or -1 on error. Never retried.
inline std::int64_t read_at(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    const char* from = in_current_window(file, offset, size);
    if (from == nullptr) {
        return read_elsewhere(file, offset, bytes, size);
    }
    std::memcpy(bytes, from, static_cast<std::size_t>(size));
    // A fault during the copy sets the flag: the copy must come first.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return view_faulted == 0 ? size : failed_in_view(file, offset + size);
}

// `size` bytes at `offset`, with the operating system when it returns, where
// any other program reading the file sees them: the count written, or -1 on
// error. Never retried, and never written past the end of the file as it was
// when the view was made.
inline std::int64_t write_at(book_file file, std::int64_t offset, const char* bytes,
                             std::int64_t size) {
    char* to = in_current_window(file, offset, size);
    if (to == nullptr) {
        return write_elsewhere(file, offset, bytes, size);
    }
    std::memcpy(to, bytes, static_cast<std::size_t>(size));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return view_faulted == 0 ? size : failed_in_view(file, offset + size);
}

// Why the last failed call of these failed, for a message.
std::string last_failure_reason();

// false when closing reports an error, such as a write the system kept until
// now and then could not make.
bool close_book_file(book_file file);

// For tests and the benchmark: whether a book opened for reading and writing
// is reached through a view (the default) or through positioned calls only.
void use_mapped_views(bool wanted);
