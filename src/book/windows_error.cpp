#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "book/windows_error.h"

std::string windows_error_text(unsigned long error) {
    // The system's own words are too long for a line here; these are the
    // ones Explorer uses.
    if (error == ERROR_SHARING_VIOLATION) {
        return "open in another program";
    }
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0) {
        return "Windows error " + std::to_string(error);
    }
    std::string said(text, length);
    LocalFree(text);
    // A sentence with its line break: the line it goes into goes on.
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' ||
                             said.back() == '.')) {
        said.pop_back();
    }
    return said;
}
