#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "console/terminal.h"

namespace {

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

bool write_all(const terminal_bytes& out) {
    return write_all(out.bytes, static_cast<DWORD>(out.length));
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

bool draw_on_terminal(std::string_view text, int before, int columns) {
    // The console shows controls as text unless asked not to, for every
    // program on it: blanks.
    return write_all(draw_bytes(text, before, columns, false));
}

void erase_on_terminal(int width) {
    // Blanks from the start of the cursor's row over as many rows as the
    // line can take at the buffer's width now, whatever the console wrapped.
    const HANDLE console = standard_error();
    CONSOLE_SCREEN_BUFFER_INFO about{};
    if (!GetConsoleScreenBufferInfo(console, &about) || about.dwSize.X <= 0) {
        (void)write_all(erase_bytes(width, 80, false));
        return;
    }
    const SHORT columns = about.dwSize.X;
    const COORD start{0, about.dwCursorPosition.Y};
    const int rows = std::min(std::max((width + columns - 1) / columns, 1),
                              about.dwSize.Y - about.dwCursorPosition.Y);
    DWORD blanked = 0;
    // A console that refuses shows no more of ours.
    (void)FillConsoleOutputCharacterA(
        console, ' ', static_cast<DWORD>(rows) * static_cast<DWORD>(columns), start, &blanked);
    (void)SetConsoleCursorPosition(console, start);
}
