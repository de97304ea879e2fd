#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>

#include "book_file.h"

namespace {

HANDLE handle_of(book_file file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

std::string reason_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_SHARING_VIOLATION:
            return "held open by another program that does not share it";
        default:
            return "Windows error " + std::to_string(error);
    }
}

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
        return std::nullopt;
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

std::int64_t read_at(book_file file, std::int64_t offset, char* bytes, std::int64_t size) {
    OVERLAPPED position = at(offset);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), bytes, static_cast<DWORD>(size), &got, &position)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

std::int64_t write_at(book_file file, std::int64_t offset, const char* bytes, std::int64_t size) {
    OVERLAPPED position = at(offset);
    DWORD put = 0;
    if (!WriteFile(handle_of(file), bytes, static_cast<DWORD>(size), &put, &position)) {
        return -1;
    }
    return put;
}

bool close_book_file(book_file file) {
    return CloseHandle(handle_of(file)) != 0;
}

std::string last_failure_reason() {
    return reason_for(GetLastError());
}

void make_failed_writes_return() {
    // Windows reports such writes as failures already.
}
