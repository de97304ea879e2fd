#include "console/terminal.h"

#include <algorithm>
#include <cstring>

namespace {

// Adds what fits of `text`.
void add(terminal_bytes& out, std::string_view text) {
    const std::size_t taken = std::min(text.size(), sizeof out.bytes - out.length);
    std::memcpy(out.bytes + out.length, text.data(), taken);
    out.length += taken;
}

// And of `count` blanks.
void add_blanks(terminal_bytes& out, int count) {
    const std::size_t taken =
        std::min(static_cast<std::size_t>(std::max(count, 0)), sizeof out.bytes - out.length);
    std::memset(out.bytes + out.length, ' ', taken);
    out.length += taken;
}

// Blanks never reach the last column: a row filled to it wraps on some
// terminals, and a carriage return then goes back to the wrong row.
int blank_room(int columns) {
    return std::max(columns - 1, 0);
}

}  // namespace

terminal_bytes draw_bytes(std::string_view text, int before, int columns, bool controls) {
    terminal_bytes out;
    add(out, "\r");
    add(out, text);
    if (controls) {
        // The rows below too: those of a line that a narrowed terminal
        // wrapped onto them.
        add(out, "\x1b[J");
    } else {
        add_blanks(out, std::min(before, blank_room(columns)) - static_cast<int>(text.size()));
    }
    add(out, "\r");
    return out;
}

terminal_bytes erase_bytes(int width, int columns, bool controls) {
    terminal_bytes out;
    add(out, "\r");
    if (controls) {
        add(out, "\x1b[J");
        return out;
    }
    add_blanks(out, std::min(width, blank_room(columns)));
    add(out, "\r");
    return out;
}
