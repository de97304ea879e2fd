#include "book_file.h"

#include <filesystem>
#include <system_error>

open_outcome open_book_file(const char* path, book_access access,
                            void (*between_look_and_open)(const char* path)) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    switch (status.type()) {
        case std::filesystem::file_type::not_found:
            return {open_result::cannot_open, {}, error.message()};
        case std::filesystem::file_type::directory:
            return {open_result::cannot_open, {}, "Is a directory"};
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::fifo:
        case std::filesystem::file_type::socket:
            return {open_result::not_regular_file, {}, "not a regular file"};
        default:
            // Regular, or not looked at (no permission): the open decides.
            break;
    }
    if (between_look_and_open != nullptr) {
        between_look_and_open(path);
    }
    return open_regular_file(path, access);
}
