#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>

#include "book/book_view.h"
#include "book/windows_error.h"

namespace {

HANDLE handle_of(const book_file& file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

book_failure call_failed(std::int64_t offset = 0) {
    const DWORD error = GetLastError();
    book_failure failure{failure_kind::call_failed, windows_error_text(error), offset};
    failure.no_space = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    return failure;
}

// Whether the final path (\\?\C:\... or \\?\UNC\server\share\...)
// is on a drive of this machine.
bool local_by_final_path(const wchar_t* path) {
    const std::wstring name = path;
    const std::wstring prefix = L"\\\\?\\";
    if (name.rfind(prefix + L"UNC\\", 0) == 0 || name.rfind(prefix, 0) != 0 ||
        name.size() < prefix.size() + 3) {
        return false;
    }
    const std::wstring root = name.substr(prefix.size(), 3);
    const UINT type = GetDriveTypeW(root.c_str());
    return type == DRIVE_FIXED || type == DRIVE_RAMDISK || type == DRIVE_REMOVABLE;
}

// What a failed open found at `path`: Windows refuses to open a folder as
// access denied, and only then is the path looked at again.
open_result result_of_failed_open(DWORD error, const std::wstring& path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return open_result::missing;
        case ERROR_ACCESS_DENIED: {
            const DWORD attributes = GetFileAttributesW(path.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? open_result::directory
                       : open_result::refused;
        }
        default:
            return open_result::refused;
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

looked_at_path look_at_path(const char* path) {
    // No look that opens nothing: the open below is the one look.
    looked_at_path looked;
    looked.look.path = path;
    return looked;
}

open_outcome open_looked_at(book_look look, book_access access) {
    const DWORD wanted =
        access == book_access::read_write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const std::wstring path = std::filesystem::path(look.path).wstring();
    // Sharing reading and writing: booklearn never locks others out.
    const HANDLE handle = CreateFileW(path.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return {result_of_failed_open(error, path), {}, windows_error_text(error)};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {open_result::opened, book_file(reinterpret_cast<std::intptr_t>(handle)), {}};
    }
    CloseHandle(handle);
    return {open_result::not_regular_file, {}, not_a_regular_file};
}

book_result<std::int64_t> file_size(const book_file& file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(file), &size)) {
        return {-1, call_failed()};
    }
    return {static_cast<std::int64_t>(size.QuadPart), std::nullopt};
}

book_result<std::int64_t> read_at(const book_file& file, std::int64_t offset, char* bytes,
                                  std::int64_t size) {
    OVERLAPPED position = at(offset);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), bytes, static_cast<DWORD>(size), &got, &position)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return {0, std::nullopt};
        }
        return {-1, call_failed(offset)};
    }
    return {static_cast<std::int64_t>(got), std::nullopt};
}

book_result<std::int64_t> write_at(const book_file& file, std::int64_t offset, const char* bytes,
                                   std::int64_t size) {
    OVERLAPPED position = at(offset);
    DWORD put = 0;
    if (!WriteFile(handle_of(file), bytes, static_cast<DWORD>(size), &put, &position)) {
        return {-1, call_failed(offset)};
    }
    return {static_cast<std::int64_t>(put), std::nullopt};
}

std::optional<book_failure> close_handle(std::intptr_t handle) {
    if (!CloseHandle(reinterpret_cast<HANDLE>(handle))) {
        return call_failed();
    }
    return std::nullopt;
}

bool on_local_storage(const book_file& file) {
    // A file on a share answers with the protocol it is reached by.
    FILE_REMOTE_PROTOCOL_INFO remote{};
    if (GetFileInformationByHandleEx(handle_of(file), FileRemoteProtocolInfo, &remote,
                                     sizeof remote)) {
        return false;
    }
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length =
        GetFinalPathNameByHandleW(handle_of(file), path, MAX_PATH + 8, VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH + 8) {
        return false;
    }
    return local_by_final_path(path);
}

namespace {

// A page of a book's window that cannot be brought in: zero memory of our
// own takes the window's place, the access is made again on it, and the
// book's cell keeps the first address. Any other exception goes on to the
// next handler. Wine reports a page past the end of a file that a POSIX
// program cut short as an access violation; in a view mapped for reading and
// writing nothing else of ours can cause one.
LONG CALLBACK on_page_error(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const bool page_error = record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                            record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    if (!page_error || record.NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto address = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
    const bool storing = record.ExceptionInformation[0] == 1;
    if (!take_fault(reinterpret_cast<const void*>(address), storing)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool catching_faults() {
    static const bool installed = AddVectoredExceptionHandler(1, on_page_error) != nullptr;
    return installed;
}

bool replace_window(book_view& view) {
    if (!UnmapViewOfFile(view.base) ||
        VirtualAlloc(view.base, static_cast<SIZE_T>(view.length), MEM_RESERVE | MEM_COMMIT,
                     PAGE_READWRITE) != view.base) {
        return false;
    }
    view.replaced = true;
    return true;
}

std::int64_t view_granularity() {
    static const std::int64_t granularity = [] {
        SYSTEM_INFO about{};
        GetSystemInfo(&about);
        return static_cast<std::int64_t>(about.dwAllocationGranularity);
    }();
    return granularity;
}

bool map_window(const book_file& file, book_view& view, std::int64_t offset, std::int64_t length) {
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
    // One mapping serves both: a page is dirty only once a store reaches it.
    view.stores = static_cast<char*>(base);
    view.base = static_cast<char*>(base);
    return true;
}

void ready_window(const book_view&) {}

void ready_stores(const book_view&, char*, std::int64_t) {}

std::optional<book_failure> unmap_window(book_view& view) {
    char* base = view.base;
    if (base == nullptr) {
        return std::nullopt;
    }
    // Out of the handler's sight first. Unmapping loses nothing: every
    // store is in the system's copy of the file already.
    view.base = nullptr;
    view.stores = nullptr;
    const bool released =
        view.replaced ? VirtualFree(base, 0, MEM_RELEASE) != 0 : UnmapViewOfFile(base) != 0;
    if (!released) {
        return call_failed(view.offset);
    }
    return std::nullopt;
}

std::optional<book_failure> release_view(book_view& view) {
    if (view.mapping == 0) {
        return std::nullopt;
    }
    const HANDLE mapping = reinterpret_cast<HANDLE>(view.mapping);
    view.mapping = 0;
    if (!CloseHandle(mapping)) {
        return call_failed();
    }
    return std::nullopt;
}

bool no_space_left(const book_file& file) {
    // The free space of the folder the file is in, by its final path.
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length =
        GetFinalPathNameByHandleW(handle_of(file), path, MAX_PATH + 8, VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH + 8) {
        return false;
    }
    const std::wstring name = path;
    const auto cut = name.find_last_of(L'\\');
    if (cut == std::wstring::npos) {
        return false;
    }
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(name.substr(0, cut + 1).c_str(), &available, nullptr, nullptr)) {
        return false;
    }
    return available.QuadPart == 0;
}
