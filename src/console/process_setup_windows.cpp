#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "console/process_setup.h"

std::atomic<int> interruption_caught{0};

namespace {

// Caught no more: the pass is over.
constexpr int stopped = -1;

bool registered = false;

// Runs on a thread of its own that the system starts for the event, holding
// a lock that SetConsoleCtrlHandler takes too.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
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

}  // namespace

void make_failed_writes_return() {
    // Windows reports such writes as failures already.
}

void open_closed_standard_streams() {
    // A handle the program opens never takes the place of a standard stream.
}

void catch_interruptions() {
    interruption_caught.store(0);
    // Registered once and never taken away: taking it away waits for the
    // lock that a handler for a closed console holds for good. Ctrl+C
    // ignored by whoever started us (a new process group) never reaches a
    // handler, so it stays ignored.
    if (!registered) {
        registered = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }
}

int stop_catching_interruptions() {
    const int caught = interruption_caught.exchange(stopped);
    return caught == stopped ? 0 : caught;
}

bool standard_output_has_room() {
    // A console or a file takes it; a pipe may not, but the prompts are held
    // back only a few lines, and Windows has no look that does not wait.
    return true;
}

void end_as_interrupted(int) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
