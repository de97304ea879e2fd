#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "console/process_setup.h"
#include "console/terminal.h"

std::atomic<int> interruption_caught{0};

namespace {

// Caught no more: the pass is over.
constexpr int stopped = -1;

// Whether catch_interruptions has been called: until then the system's own
// handler has every event.
std::atomic<bool> catching_began{false};

std::atomic<int> noted_line_width{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool registered = false;

// The one handler. Runs on a thread of its own that the system starts for
// the event, holding a lock that SetConsoleCtrlHandler takes too. The line
// goes first, whatever the event; then an interruption caught is noted, and
// any other event is left to the system's handler, which ends the process.
BOOL WINAPI on_console_event(DWORD event) {
    erase_noted_line();
    if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) ||
        !catching_began.load()) {
        return FALSE;
    }
    int before = 0;
    if (!interruption_caught.compare_exchange_strong(before, static_cast<int>(event) + 1) &&
        before == stopped) {
        // As the system's own handler does.
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process as soon as this returns: it must not
        // return before the pass has stopped and said so. The main thread
        // then ends the process, this thread with it.
        Sleep(INFINITE);
    }
    return TRUE;
}

// Registered once and never taken away: taking it away waits for the lock
// that a handler for a closed console holds for good.
void register_handler() {
    if (!registered) {
        registered = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }
}

}  // namespace

void make_failed_writes_return() {
    // Windows reports such writes as failures already.
}

void open_closed_standard_streams() {
    // A handle the program opens never takes the place of a standard stream.
}

void catch_interruptions() {
    interruption_caught.store(0);
    catching_began.store(true);
    // Ctrl+C ignored by whoever started us (a new process group) never
    // reaches a handler, so it stays ignored.
    register_handler();
}

int stop_catching_interruptions() {
    const int caught = interruption_caught.exchange(stopped);
    return caught == stopped ? 0 : caught;
}

void note_line_on_terminal(int width) {
    noted_line_width.store(width);
    if (width > 0) {
        register_handler();
    }
}

void erase_noted_line() {
    const int width = noted_line_width.exchange(0);
    if (width > 0) {
        erase_on_terminal(width);
    }
}

bool standard_output_has_room() {
    // A console or a file takes it; a pipe may not, but the prompts are held
    // back only a few lines, and Windows has no look that does not wait.
    return true;
}

void end_as_interrupted(int) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
