#include "console/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "console/amounts.h"
#include "console/process_setup.h"
#include "console/terminal.h"

namespace {

// Quick work stays silent; a slow one is redrawn often enough to be seen
// moving, but no more. In milliseconds.
constexpr std::int64_t silent_for = 1000;
constexpr std::int64_t between_draws = 250;

// A line's text, in parts, each of which is shown whole or not at all.
struct line_text {
    char bytes[sizeof progress_text::bytes] = {};
    std::size_t length = 0;
    std::size_t part_ends[8] = {};
    std::size_t parts = 0;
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

// The text so far is a whole part.
void end_part(line_text& text) {
    if (text.parts < std::size(text.part_ends)) {
        text.part_ends[text.parts++] = text.length;
    }
}

// `value` whole below `exact_below`, else in three significant digits with
// the unit it needs, each `step` times the one before; cut, not rounded, so
// that it never shows more than there is: "9999", "12.3k", "4.50M", "1.80 GiB".
void add_in_units(line_text& text, double amount, const char* const (&units)[7], double step,
                  double exact_below) {
    const auto [value, unit] = in_units(amount, step, exact_below, std::size(units));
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
    if (unit == progress_unit::records) {
        add_in_units(text, value, count_units, 1000, 10000);
    } else {
        add_in_units(text, value, size_units, 1024, 1024);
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
    // Within the read that is under way, where there are reads.
    std::int64_t read_done = done;
    std::int64_t read_total = line.total;
    std::int64_t read = 0;
    std::int64_t reads = 0;
    if (line.one_read > 0) {
        reads = std::max<std::int64_t>((line.total + line.one_read - 1) / line.one_read, 1);
        read = std::clamp<std::int64_t>((done + line.one_read - 1) / line.one_read, 1, reads);
        read_done = done - (read - 1) * line.one_read;
        read_total = line.one_read;
    }
    const auto done_share = static_cast<double>(read_done);
    const auto total = static_cast<double>(read_total);
    int percent = read_total > 0 ? static_cast<int>(std::floor(100 * done_share / total)) : 100;
    percent = std::clamp(percent, 0, read_done < read_total ? 99 : 100);
    const char* const noun = line.unit == progress_unit::records ? " records" : "";
    line_text text;
    add(text, "%s: ", line.program);
    if (reads > 0) {
        add(text, "read %lld of %lld: ", static_cast<long long>(read),
            static_cast<long long>(reads));
    }
    add(text, "%d%%", percent);
    end_part(text);
    add(text, " ");
    add_amount(text, done_share, line.unit);
    add(text, " of ");
    add_amount(text, total, line.unit);
    end_part(text);
    if (*noun != '\0') {
        add(text, "%s", noun);
        end_part(text);
    }
    if (done <= 0 || seconds <= 0) {
        return text;
    }
    const double rate = static_cast<double>(done) / seconds;
    add(text, ", ");
    add_amount(text, rate, line.unit);
    add(text, "%s/s", noun);
    end_part(text);
    if (done < line.total) {
        add(text, ", ");
        add_time_left(text, static_cast<double>(line.total - done) / rate);
        end_part(text);
    }
    return text;
}

// The whole parts of `text` that fit in `columns` less one: a line that
// filled the row would wrap on some terminals, and a carriage return then
// goes back to the wrong row. Empty when not even the first fits.
line_text within(line_text text, int columns) {
    const auto room = static_cast<std::size_t>(std::max(columns - 1, 0));
    std::size_t length = 0;
    for (std::size_t part = 0; part < text.parts && text.part_ends[part] <= room; ++part) {
        length = text.part_ends[part];
    }
    text.length = length;
    return text;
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

progress_text progress_text_within(const progress_line& line, std::int64_t done, double seconds,
                                   int columns) {
    const line_text text = within(text_of(line, done, seconds), columns);
    progress_text shown;
    std::memcpy(shown.bytes, text.bytes, text.length);
    shown.length = text.length;
    return shown;
}

void draw_progress_when_due(progress_line& line, std::int64_t done) {
    const std::int64_t now = coarse_milliseconds();
    if (now < line.next_draw) {
        return;
    }
    line.next_draw = now + between_draws;
    // In the background, or too narrow for anything: perhaps at the next.
    const int columns = terminal_columns_now();
    const progress_text text =
        progress_text_within(line, done, static_cast<double>(now - line.started) / 1000, columns);
    if (text.length == 0) {
        return;
    }
    const int width = static_cast<int>(text.length);
    // Before the write, all the row may hold: one cut short by an
    // interruption is erased too.
    line.width = std::max(width, line.width);
    note_line_on_terminal(line.width);
    if (!draw_on_terminal({text.bytes, text.length}, line.width, columns)) {
        line.on = false;
        return;
    }
    line.width = width;
    note_line_on_terminal(width);
}

void clear_progress(progress_line& line) {
    // Ctrl+C echoes as two columns, where the cursor is.
    constexpr int echo_width = 2;
    if (line.width > 0 || (line.on && interruption_requested())) {
        erase_on_terminal(std::max(line.width, echo_width));
        note_line_on_terminal(0);
    }
    line.width = 0;
    line.on = false;
}
