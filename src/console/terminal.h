// Standard error as a terminal, for a line that is drawn and redrawn in
// place, and a clock cheap enough to read for every record. One
// implementation per platform: terminal_linux.cpp, terminal_windows.cpp.
//
// While the line shows, the cursor waits at the start of its row: a
// terminal narrowed meanwhile may wrap the line onto more rows, and the
// line's start is then the one place the line is still known to begin.
// Nothing is written from the background of the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Milliseconds since some fixed point, on a clock that never goes back; it
// may lag by up to a few hundredths of a second, and costs a few
// nanoseconds, a tenth of what an exact clock does.
std::int64_t coarse_milliseconds();

// Whether standard error is a terminal (on Windows, a console).
bool standard_error_is_terminal();

// Whether standard input is a terminal (on Windows, a console): a person
// types the answers.
bool standard_input_is_terminal();

// The width in columns of the terminal that standard error is, while this
// process may write to it now; 0 when it may not: on POSIX, a process in the
// background of its terminal, whose line would land amid the shell's.
int terminal_columns_now();

// Draws `text`, narrower than the terminal's `columns`, from the start of
// the cursor's row over the line drawn before, which took `before` columns
// (and perhaps more rows since, on a narrowed terminal), and leaves the
// cursor at the row's start. False when the write
// failed; a process in the background writes nothing, and is never stopped
// for a write (stty tostop).
bool draw_on_terminal(std::string_view text, int before, int columns);

// Erases the row the cursor is on, at least its first `width` columns, and
// the rows below it: a line drawn there, however a narrowed terminal has
// wrapped it since, and the echo of a key that interrupted (^C). Leaves the
// cursor at the row's start. Nothing from the background; only calls a
// signal handler may make.
void erase_on_terminal(int width);

// The bytes a draw or an erase writes, made in place, with no allocation.
struct terminal_bytes {
    char bytes[600] = {};
    std::size_t length = 0;
};

// What draw_on_terminal writes: a carriage return, `text`, then the rest of
// the row and the rows below erased, by the control that erases to the end
// of the screen (CSI J) where the terminal takes controls, else by blanks
// over the rest of the `before` columns, only up to the terminal's `columns`
// less one; then a carriage return.
terminal_bytes draw_bytes(std::string_view text, int before, int columns, bool controls);

// What erase_on_terminal writes, where it writes: a carriage return, then
// the control that erases to the end of the screen (CSI J); or, without
// controls, blanks over `width` columns, up to `columns` less one, and a
// carriage return again.
terminal_bytes erase_bytes(int width, int columns, bool controls);
