#include "terminal.h"

#include <algorithm>
#include <cstring>

std::atomic<int> noted_line_width{0};

void erase_noted_line() {
    const int width = noted_line_width.exchange(0);
    if (width <= 0) {
        return;
    }
    // Back to the line's start, blanks over it, and back again.
    char blanked[2 + 256];
    const std::size_t blank = std::min(static_cast<std::size_t>(width), sizeof blanked - 2);
    blanked[0] = '\r';
    std::memset(blanked + 1, ' ', blank);
    blanked[1 + blank] = '\r';
    (void)write_to_terminal({blanked, blank + 2});
}
