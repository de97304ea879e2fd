#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "book/windows_error.h"
#include "booksample/new_book.h"
#include "console/process_setup.h"

namespace {

HANDLE handle_of(const new_book& book) {
    return reinterpret_cast<HANDLE>(book.handle);
}

std::filesystem::path folder_of(const char* path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A name as the portable code compares it.
std::string utf8(const std::filesystem::path& name) {
    const std::u8string text = name.u8string();
    return {text.begin(), text.end()};
}

// Deleted when its last handle goes, however the process ends: by the
// handle, never by a name.
bool delete_when_let_go(HANDLE file, bool wanted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = wanted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// A live run holds its file open unshared, so this open fails for it; a
// link of any kind, a folder, or a file with another name is left alone.
void remove_if_leftover(const std::filesystem::path& name) {
    const HANDLE file = CreateFileW(name.wstring().c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        information.nNumberOfLinks == 1) {
        (void)delete_when_let_go(file, true);  // a leftover that stays harms nothing
    }
    CloseHandle(file);
}

void remove_leftovers(const char* path) {
    const std::filesystem::path folder = folder_of(path);
    const std::wstring book = std::filesystem::path(path).filename().wstring();
    const std::wstring pattern =
        (folder / (book + std::filesystem::path(unfinished_tag).wstring() + L"*")).wstring();
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::filesystem::path> found;
    do {
        if (is_unfinished_name(utf8(entry.cFileName), utf8(book))) {
            found.push_back(folder / entry.cFileName);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const auto& name : found) {
        remove_if_leftover(name);
    }
}

}  // namespace

at_name what_is_at(const char* path) {
    const std::wstring name = std::filesystem::path(path).wstring();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return at_name::nothing;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const HANDLE target =
            CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (target == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return at_name::dangling_link;
            }
        } else {
            CloseHandle(target);
        }
    }
    return at_name::something;
}

std::optional<std::int64_t> free_space_for(const char* path) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder_of(path).wstring().c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(available.QuadPart);
}

begun begin_new_book(const char* path) {
    remove_leftovers(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporary_name_for(path);
        // Unshared for the run's life, so that no other run takes it for a
        // leftover.
        const HANDLE file =
            CreateFileW(std::filesystem::path(temporary).wstring().c_str(), GENERIC_WRITE | DELETE,
                        0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return {false, {}, windows_error_text(error)};
        }
        // Until it is whole, the file goes when the process ends, however.
        if (!delete_when_let_go(file, true)) {
            const DWORD error = GetLastError();
            CloseHandle(file);  // the next run takes it for a leftover
            return {false, {}, windows_error_text(error)};
        }
        return {true, {reinterpret_cast<std::intptr_t>(file), temporary}, {}};
    }
    return {false, {}, "no temporary name was free in 100 tries"};
}

std::optional<std::string> write_all(const new_book& book, const char* bytes, std::int64_t size) {
    for (std::int64_t done = 0; done < size;) {
        if (interruption_requested()) {
            return "interrupted";
        }
        const auto chunk = static_cast<DWORD>(std::min<std::int64_t>(size - done, 1 << 30));
        DWORD count = 0;
        if (!WriteFile(handle_of(book), bytes + done, chunk, &count, nullptr)) {
            return windows_error_text(GetLastError());
        }
        if (count == 0) {
            return "the system wrote nothing, and said no reason";
        }
        done += count;
    }
    return std::nullopt;
}

naming name_book(new_book& book, const char* path) {
    const HANDLE file = handle_of(book);
    if (!FlushFileBuffers(file) || !delete_when_let_go(file, false)) {
        return {false, false, windows_error_text(GetLastError())};
    }
    // A rename through the handle that never replaces. The full path: Wine
    // takes a bare name as relative to the current folder, not the file's.
    std::error_code failed;
    const std::wstring name = std::filesystem::absolute(path, failed).wstring();
    if (failed) {
        (void)delete_when_let_go(file, true);
        return {false, false, failed.message()};
    }
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<std::max_align_t> buffer(bytes / sizeof(std::max_align_t) + 1);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    rename->FileName[name.size()] = L'\0';
    if (!SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes))) {
        const DWORD error = GetLastError();
        (void)delete_when_let_go(file, true);  // else the next run takes it for a leftover
        return {false, error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS,
                windows_error_text(error)};
    }
    // Every byte is stored already: a failed close loses nothing.
    (void)CloseHandle(file);
    book = {};
    return {true, false, {}};
}

void discard_book(new_book& book) {
    if (book.handle == -1) {
        return;
    }
    (void)delete_when_let_go(handle_of(book), true);
    (void)CloseHandle(handle_of(book));
    book = {};
}
