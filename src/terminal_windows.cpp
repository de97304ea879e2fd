#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "terminal.h"

namespace {

bool registered = false;

HANDLE standard_error() {
    return GetStdHandle(STD_ERROR_HANDLE);
}

bool write_all(const char* bytes, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(standard_error(), bytes, size, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// Erases the line and lets the next handler (the program's own, or the
// system's, which ends the process) have the event.
BOOL WINAPI erase_on_console_event(DWORD) {
    erase_noted_line();
    return FALSE;
}

}  // namespace

std::int64_t coarse_milliseconds() {
    return static_cast<std::int64_t>(GetTickCount64());
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(standard_error(), &mode) != 0;
}

bool standard_input_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int terminal_columns_now() {
    CONSOLE_SCREEN_BUFFER_INFO about{};
    if (!GetConsoleScreenBufferInfo(standard_error(), &about)) {
        return 0;
    }
    return std::max(about.srWindow.Right - about.srWindow.Left + 1, 1);
}

bool write_to_terminal(std::string_view text) {
    return write_all(text.data(), static_cast<DWORD>(text.size()));
}

void note_line_on_terminal(int width) {
    noted_line_width.store(width);
    // Registered once and never taken away, as taking one away waits for a
    // lock that a handler of a closed console may hold for good.
    if (width > 0 && !registered) {
        registered = SetConsoleCtrlHandler(erase_on_console_event, TRUE) != 0;
    }
}
