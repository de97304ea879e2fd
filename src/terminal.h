// Standard error as a terminal, for a line that is drawn and redrawn in
// place, and a clock cheap enough to read for every record. One
// implementation per platform: terminal_linux.cpp, terminal_windows.cpp.
#pragma once

#include <atomic>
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

// Writes all of `text` to standard error, past any buffer; false when not all
// of it got there.
bool write_to_terminal(std::string_view text);

// That a line of up to `width` columns is on the terminal now (0: none is).
// While one is, an interruption that would end the process at once (one the
// program neither catches nor ignores) first erases it; on Windows, every
// console event erases it, whoever then handles the event.
void note_line_on_terminal(int width);

// The width of the line noted; read by a signal handler, or on Windows by
// the console handler's thread.
extern std::atomic<int> noted_line_width;
static_assert(std::atomic<int>::is_always_lock_free);

// Erases the line noted, at once, with no allocation and only calls a
// signal handler may make: for a process that ends right after. The same on
// every platform, in terminal.cpp.
void erase_noted_line();
