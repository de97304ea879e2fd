/*
 * Opens a book file and does positioned reads and writes on it through Win32 handles, and maps
 * windows of it into memory. The handle travels as an integer inside book_file, and each failure
 * is recorded through note_failure with a readable cause. map_window makes one file mapping per
 * view, reuses it for later windows and points watched_window at the current one. The exception
 * handler installed on the first map swaps a window whose pages fail for zero memory and sets
 * view_faulted, and unmap_window frees whichever kind of memory the window then holds.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>

#include "book_view.h"

namespace {

HANDLE handle_of(book_file file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

// Gives the codes met most often the wording of the matching POSIX messages, so both platforms
// read alike; any other code is shown by number, e.g. 87 becomes "Windows error 87".
std::string reason_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_SHARING_VIOLATION:
            return "held open by another program that does not share it";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        default:
            return "Windows error " + std::to_string(error);
    }
}

void note_last_error() {
    note_failure(reason_for(GetLastError()));
}

// Splits a 64-bit offset into the two 32-bit halves an OVERLAPPED takes, e.g. 0x100000010 gives
// Offset 0x10 and OffsetHigh 1; with it a synchronous ReadFile or WriteFile works at that
// position, as pread and pwrite do.
OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED position{};
    const auto bits = static_cast<std::uint64_t>(offset);
    position.Offset = static_cast<DWORD>(bits & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(bits >> 32);
    return position;
}

}  // namespace

open_outcome open_regular_file(const char* path, book_access access) {
    const DWORD wanted =
        access == book_access::read_write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Sharing reading and writing: booklearn never locks others out.
    const HANDLE handle = CreateFileW(std::filesystem::path(path).wstring().c_str(), wanted,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {open_result::cannot_open, {}, reason_for(GetLastError())};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // Only a disk file that is not a directory is kept; pipes, consoles and character devices
    // report another type, and each refusal closes the handle first.
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {open_result::opened, {reinterpret_cast<std::intptr_t>(handle)}, {}};
    }
    CloseHandle(handle);
    return {open_result::not_regular_file, {}, "not a regular file"};
}

std::optional<std::int64_t> file_size(book_file file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(file), &size)) {
        note_last_error();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

std::int64_t read_positioned(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    OVERLAPPED position = at(offset);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), bytes, static_cast<DWORD>(size), &got, &position)) {
        // A read at or past the end fails with ERROR_HANDLE_EOF; returning 0 matches pread, and
        // sweep takes 0 as the book ending early.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        note_last_error();
        return -1;
    }
    return got;
}

std::int64_t write_positioned(book_file file, std::int64_t offset, const char* bytes,
                              std::int64_t size) {
    OVERLAPPED position = at(offset);
    DWORD put = 0;
    if (!WriteFile(handle_of(file), bytes, static_cast<DWORD>(size), &put, &position)) {
        note_last_error();
        return -1;
    }
    return put;
}

bool close_handle(book_file file) {
    if (!CloseHandle(handle_of(file))) {
        note_last_error();
        return false;
    }
    return true;
}

namespace {

bool inside_watched_window(const EXCEPTION_RECORD& record) {
    const mapped_window* window = watched_window;
    if (record.NumberParameters < 2 || window == nullptr || window->base == nullptr) {
        return false;
    }
    const auto* address = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
    return address >= window->base && address < window->base + window->length;
}

// A page of the watched window that cannot be brought in: zero memory of our
// own takes the window's place, the access is made again on it, and the flag
// tells that it failed. Any other exception goes on to the next handler.
// Wine reports a page past the end of a file that a POSIX program cut short
// as an access violation; in a view mapped for reading and writing nothing
// else can cause one.
LONG CALLBACK on_page_error(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const bool page_error = record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                            record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    if (!page_error || !inside_watched_window(record)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    mapped_window& window = *watched_window;
    // The view is released first so that VirtualAlloc can commit fresh zeroed pages at the same
    // address; if either step fails the exception is passed on. Continuing execution repeats the
    // faulting access, which now lands in that zero memory.
    if (!UnmapViewOfFile(window.base) ||
        VirtualAlloc(window.base, static_cast<SIZE_T>(window.length), MEM_RESERVE | MEM_COMMIT,
                     PAGE_READWRITE) != window.base) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    window.replaced = true;
    view_faulted = 1;
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool catching_page_errors() {
    // The static registers the handler once, on the first call; the first argument 1 puts it ahead
    // of handlers already registered.
    static const bool installed = AddVectoredExceptionHandler(1, on_page_error) != nullptr;
    return installed;
}

}  // namespace

// MapViewOfFile needs offsets that are multiples of the allocation granularity, which can be
// larger than the page size.
std::int64_t view_granularity() {
    static const std::int64_t granularity = [] {
        SYSTEM_INFO about{};
        GetSystemInfo(&about);
        return static_cast<std::int64_t>(about.dwAllocationGranularity);
    }();
    return granularity;
}

bool map_window(book_file file, book_view& view, std::int64_t offset, std::int64_t length) {
    if (length <= 0 || !catching_page_errors()) {
        return false;
    }
    // One mapping per view, kept across windows and closed only by unmap_window when closing.
    if (view.mapping == 0) {
        // The file's whole size as it is now; while it exists, Windows lets
        // no program cut the file shorter than that.
        const HANDLE mapping =
            CreateFileMappingW(handle_of(file), nullptr, PAGE_READWRITE, 0, 0, nullptr);
        if (mapping == nullptr) {
            return false;
        }
        view.mapping = reinterpret_cast<std::intptr_t>(mapping);
    }
    const auto bits = static_cast<std::uint64_t>(offset);
    void* base = MapViewOfFile(reinterpret_cast<HANDLE>(view.mapping),
                               FILE_MAP_READ | FILE_MAP_WRITE, static_cast<DWORD>(bits >> 32),
                               static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<SIZE_T>(length));
    if (base == nullptr) {
        return false;
    }
    view.window = {static_cast<char*>(base), offset, length, false};
    watched_window = &view.window;
    return true;
}

void unmap_window(book_view& view, bool closing) {
    if (view.window.base != nullptr) {
        // Unmapping loses nothing: every store is in the system's copy of the
        // file already.
        if (view.window.replaced) {
            // After the handler's swap the address holds VirtualAlloc memory, not a file view, so
            // it is released with VirtualFree instead of UnmapViewOfFile.
            VirtualFree(view.window.base, 0, MEM_RELEASE);
        } else {
            UnmapViewOfFile(view.window.base);
        }
    }
    if (watched_window == &view.window) {
        watched_window = nullptr;
    }
    view.window.base = nullptr;
    if (closing && view.mapping != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(view.mapping));
        view.mapping = 0;
    }
}
