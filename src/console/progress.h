// The progress of long work, as one line on standard error redrawn in place,
// only where standard error is a terminal (a console on Windows), and only
// once the work has run for a second: the share done, how much is done of
// the total, the rate and the time left. Cleared when the work ends, so that
// a completed run leaves the screen as it was.
#pragma once

#include <cstddef>
#include <cstdint>

enum class progress_unit { records, bytes };

struct progress_line {
    bool on = false;  // standard error is a terminal, and no write to it has failed
    const char* program = "";
    progress_unit unit = progress_unit::records;
    std::int64_t total = 0;  // may grow while the work runs, as more of it shows up
    // Where the work reads the same units more than once (bookinfo reads its
    // book two or three times), the units of one read: the line then tells
    // which read it is and how far that one is, and the time left for all.
    std::int64_t one_read = 0;
    std::int64_t started = 0;    // on coarse_milliseconds
    std::int64_t next_draw = 0;  // the same
    int width = 0;               // the columns of the line drawn last: what the row holds
};

// The line of `program` for work of `total` units, starting now; on only when
// standard error is a terminal. Draws nothing yet.
progress_line start_progress(const char* program, std::int64_t total, progress_unit unit);

// For show_progress: draws the line once it is due.
void draw_progress_when_due(progress_line& line, std::int64_t done);

// `done` units of the total are done. Costs one test while off, and a read
// of a coarse clock while on, a few nanoseconds. Draws a second after the
// start, and then a quarter of a second after the last draw, each as the
// coarse clock tells it (up to a few hundredths early); cut to the
// terminal's width, and not while the process is in the background of its
// terminal. A write that fails turns the line off; the work goes on as if it
// were not there.
inline void show_progress(progress_line& line, std::int64_t done) {
    if (line.on) {
        draw_progress_when_due(line, done);
    }
}

// Erases the line if one was drawn, and, once an interruption has been
// caught (process_setup.h), the echo of the key that made it (^C), leaving
// the cursor at the start of its row; then turns the line off. Call before
// any other line is written, and when the work ends.
void clear_progress(progress_line& line);

// A line's text, made in place: drawing it allocates nothing, so that a run
// short of memory never ends for its progress line.
struct progress_text {
    char bytes[256] = {};
    std::size_t length = 0;
};

// The line's text for `done` units after `seconds`, cut to a terminal of
// `columns` columns, one short of its width. In parts, each shown whole or
// not at all, from the first: the program's name and the share done in
// whole percent (100 only when all is done), done and total, the unit, and
// once any is done the rate and, until all is, the time left. Empty when not
// even the first fits.
// "booklearn: 45% 4.50M of 10.0M records, 2.10M records/s, 3 s left";
// "bookinfo: read 1 of 2: 90% 1.80 GiB of 2.00 GiB, 650 MiB/s, 4 s left".
progress_text progress_text_within(const progress_line& line, std::int64_t done, double seconds,
                                   int columns);
