#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "process_setup.h"

std::atomic<int> interruption_caught{0};

namespace {

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    int none = 0;
    interruption_caught.compare_exchange_strong(none, static_cast<int>(event) + 1);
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
    // Ctrl+C ignored by whoever started us (a new process group) is not
    // passed to handlers at all, so it stays ignored.
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

int stop_catching_interruptions() {
    (void)SetConsoleCtrlHandler(on_console_event, FALSE);
    return interruption_caught.load();
}

void end_as_interrupted(int) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
