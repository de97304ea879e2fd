// What each program sets up about its own process before it does anything
// else, the interruptions it catches while it rewrites a book, and the
// progress line they erase: one handler of signals (on Windows of console
// events) does both. One implementation per platform:
// process_setup_posix.cpp, process_setup_windows.cpp.
#pragma once

#include <atomic>

// Where a write into a pipe whose reader has gone, or past the process's
// file-size limit, would end the process by a signal, makes it fail as a
// write instead, so the program can put things right and report.
void make_failed_writes_return();

// Opens the null device on each of standard input, output and error that is
// closed, so that no file the program opens later can take their place.
void open_closed_standard_streams();

// The first interruption caught since catch_interruptions (a signal number;
// on Windows the console event plus one), or 0. Set from a signal handler, or
// on Windows from the thread the system runs the console handler on (where
// it is -1 once catching has stopped).
extern std::atomic<int> interruption_caught;
static_assert(std::atomic<int>::is_always_lock_free);

// From here on, SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and
// the console being closed) no longer end the process: they are caught and
// only noted, for the pass to stop at the next record. A signal ignored when
// the program started stays ignored.
void catch_interruptions();

// Whether an interruption has been caught: one load, cheap enough to make
// for every record.
inline bool interruption_requested() {
    return interruption_caught.load(std::memory_order_relaxed) != 0;
}

// From here on a later interruption ends the process at once, as it did
// before catch_interruptions; returns the one caught before (0 for none).
int stop_catching_interruptions();

// Whether a short write to standard output would go through now without
// waiting: false for a pipe that no one is reading and that is full.
bool standard_output_has_room();

// That a line of up to `width` columns is on the terminal now (0: none is).
// While one is, an interruption that would end the process at once (one the
// program neither catches nor ignores) first erases it, and so does a stop
// from the keyboard (Ctrl+Z) before the process stops; on Windows, every
// console event erases it, whoever then handles the event.
void note_line_on_terminal(int width);

// Erases the line noted, at once, with no allocation and only calls a
// signal handler may make.
void erase_noted_line();

// Ends the process as the caught interruption `caught` would have ended it:
// on POSIX by that signal at its default action, so the parent sees death by
// it; on Windows with STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_as_interrupted(int caught);
