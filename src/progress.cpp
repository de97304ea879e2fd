#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "terminal.h"

namespace {

// Quick work stays silent; a slow one is redrawn often enough to be seen
// moving, but no more. In milliseconds.
constexpr std::int64_t silent_for = 1000;
constexpr std::int64_t between_draws = 250;

// A line's text, made in place: drawing it allocates nothing, so that a run
// short of memory never ends for its progress line.
struct line_text {
    char bytes[256] = {};
    std::size_t length = 0;
};

// Adds to the text, cutting what does not fit.
void add(line_text& text, const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    const std::size_t room = sizeof text.bytes - text.length;
    const int added = std::vsnprintf(text.bytes + text.length, room, format, values);
    va_end(values);
    text.length += std::min(static_cast<std::size_t>(std::max(added, 0)), room - 1);
}

// `value` whole below `exact_below`, else in three significant digits with
// the unit it needs, each `step` times the one before; cut, not rounded, so
// that it never shows more than there is: "9999", "12.3k", "4.50M", "1.80 GiB".
void add_in_units(line_text& text, double value, const char* const (&units)[7], double step,
                  double exact_below) {
    std::size_t unit = 0;
    while (value >= (unit == 0 ? exact_below : step) && unit + 1 < std::size(units)) {
        value /= step;
        ++unit;
    }
    // A little over, so that a value the division left a hair under its
    // digits (4.5 as 4.49999...) shows as them.
    const double nudge = 1e-9;
    if (unit == 0 || value >= 100) {
        add(text, "%.0f%s", std::floor(value + nudge), units[unit]);
    } else if (value >= 10) {
        add(text, "%.1f%s", std::floor(value * 10 + nudge) / 10, units[unit]);
    } else {
        add(text, "%.2f%s", std::floor(value * 100 + nudge) / 100, units[unit]);
    }
}

void add_amount(line_text& text, double value, progress_unit unit) {
    static const char* const counts[] = {"", "k", "M", "G", "T", "P", "E"};
    static const char* const sizes[] = {" bytes", " KiB", " MiB", " GiB", " TiB", " PiB", " EiB"};
    if (unit == progress_unit::records) {
        add_in_units(text, value, counts, 1000, 10000);
    } else {
        add_in_units(text, value, sizes, 1024, 1024);
    }
}

// Whole seconds, then whole minutes, then hours and minutes; rounded up, as
// a promise is better kept early than late.
void add_time_left(line_text& text, double seconds) {
    // Beyond what any run can take: no conversion may overflow.
    seconds = std::min(seconds, 1e9);
    const auto whole_seconds = static_cast<long long>(std::ceil(seconds));
    if (whole_seconds < 100) {
        add(text, "%lld s left", whole_seconds);
        return;
    }
    const auto minutes = static_cast<long long>(std::ceil(seconds / 60));
    if (minutes < 100) {
        add(text, "%lld min left", minutes);
    } else {
        add(text, "%lld h %lld min left", minutes / 60, minutes % 60);
    }
}

line_text text_of(const progress_line& line, std::int64_t done, double seconds) {
    const auto done_share = static_cast<double>(done);
    const auto total = static_cast<double>(line.total);
    int percent = line.total > 0 ? static_cast<int>(std::floor(100 * done_share / total)) : 100;
    percent = std::clamp(percent, 0, done < line.total ? 99 : 100);
    const char* const noun = line.unit == progress_unit::records ? " records" : "";
    line_text text;
    add(text, "%s: %d%% ", line.program, percent);
    add_amount(text, done_share, line.unit);
    add(text, " of ");
    add_amount(text, total, line.unit);
    add(text, "%s", noun);
    if (done <= 0 || seconds <= 0) {
        return text;
    }
    const double rate = done_share / seconds;
    add(text, ", ");
    add_amount(text, rate, line.unit);
    add(text, "%s/s", noun);
    if (done < line.total) {
        add(text, ", ");
        add_time_left(text, (total - done_share) / rate);
    }
    return text;
}

// What a draw writes: see redraw_bytes.
line_text redraw(std::string_view text, int before, int columns) {
    // One column short of the width: a line that filled it would wrap on
    // some terminals, and a carriage return then goes back to the wrong row.
    const int room = columns - 1;
    const int width = std::min(static_cast<int>(text.size()), room);
    line_text drawn;
    add(drawn, "\r%.*s%*s", width, text.data(), std::max(std::min(before, room) - width, 0), "");
    return drawn;
}

}  // namespace

progress_line start_progress(const char* program, std::int64_t total, progress_unit unit) {
    progress_line line;
    line.on = standard_error_is_terminal();
    line.program = program;
    line.unit = unit;
    line.total = total;
    line.started = coarse_milliseconds();
    line.next_draw = line.started + silent_for;
    return line;
}

std::string progress_text(const progress_line& line, std::int64_t done, double seconds) {
    const line_text text = text_of(line, done, seconds);
    return {text.bytes, text.length};
}

std::string redraw_bytes(std::string_view text, int before, int columns) {
    const line_text drawn = redraw(text, before, columns);
    return {drawn.bytes, drawn.length};
}

void draw_progress_when_due(progress_line& line, std::int64_t done) {
    const std::int64_t now = coarse_milliseconds();
    if (now < line.next_draw) {
        return;
    }
    line.next_draw = now + between_draws;
    // In the background, or too narrow for anything: perhaps at the next.
    const int columns = terminal_columns_now();
    if (columns < 2) {
        return;
    }
    const line_text text = text_of(line, done, static_cast<double>(now - line.started) / 1000);
    const line_text drawn = redraw({text.bytes, text.length}, line.width, columns);
    const int width =
        static_cast<int>(std::min(text.length, static_cast<std::size_t>(columns - 1)));
    if (width > line.width) {
        line.width = width;
        // Before the write: one cut short by an interruption is erased too.
        note_line_on_terminal(line.width);
    }
    if (!write_to_terminal({drawn.bytes, drawn.length})) {
        line.on = false;
    }
}

void clear_progress(progress_line& line) {
    if (line.width > 0) {
        line_text blank = redraw("", line.width, line.width + 1);
        add(blank, "\r");
        // A terminal that refuses the write shows no more of ours.
        (void)write_to_terminal({blank.bytes, blank.length});
        note_line_on_terminal(0);
    }
    line.width = 0;
    line.on = false;
}

void erase_progress_now() {
    erase_noted_line();
}
