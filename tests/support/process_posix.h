// What the POSIX tests add to running a program: starting it without waiting
// (to kill it), on a pseudo-terminal or with a pipe, and finding out whether
// an unprivileged run can happen here.
#pragma once

#include <sys/types.h>

#include <functional>

#include "test_support.h"

// Whether the programs built here, the tests among them, run under an
// emulator (a cross build): the programs are then started through it.
bool under_emulator();

// Why a fault in a mapped file (SIGBUS) cannot be caught here, or nullopt
// when it can: the signal must name an address in the page that faulted.
std::optional<std::string> fault_address_blocker();

// `program`, one built here, and its `arguments` for execv, through the
// emulator where there is one: kept as strings in `held`, and the answer
// points at each, then holds a null; valid while `held` is.
std::vector<char*> exec_arguments(std::vector<std::string>& held, const fs::path& program,
                                  const std::vector<std::string>& arguments);
// The NAME=value entries to add to the environment of such a program: under
// an emulator, a library to preload is handed to the emulated program, so
// that the emulator's own loader never tries it.
std::vector<std::string> program_environment(std::vector<std::string> entries);

// Whether a run under an address-space limit never got as far as the
// program: too little for the loader.
bool loader_gave_up(const run_result& result);

// Why a run under an address-space limit shows nothing of the program here,
// or nullopt when it does.
std::optional<std::string> address_space_limit_blocker();

// Runs `options` in `dir` under address-space limits from 32 MiB down, a
// quarter MiB at a time, until the loader itself gives up; `each` is given
// each result and its limit, as "1024 KiB".
void run_under_falling_limits(
    const fs::path& dir, run_options options,
    const std::function<void(const run_result& result, const std::string& limit)>& each);

// For a child of a terminal's session leader: forks, and this process waits
// for the new one and ends with its status, standing for the shell; the new
// one returns, a job in a process group of its own, in the background.
void become_background_job();

// Where a standard stream of a program started here goes: the run's file
// (.input, .output, .errors in its directory); the run's pseudo-terminal; a
// pipe the test reads (standard error only); or, for standard input only, a
// second pseudo-terminal on which `input` is typed ahead.
enum class stream_to { file, terminal, pipe, typed_ahead };

// What a run on POSIX may have besides run_options: its streams, and for a
// run with a pseudo-terminal, how the terminal is set. The terminal is the
// run's controlling one, in a session of its own.
struct stream_options {
    // A pseudo-terminal even where no stream is it, as the controlling one.
    bool terminal = false;
    stream_to input = stream_to::file;
    stream_to output = stream_to::file;
    stream_to errors = stream_to::file;
    unsigned short columns = 0;  // the terminal's width, 24 rows; 0: as the system makes it
    bool tostop = false;         // stty tostop
    // A job in the background: a process group of its own, the one that
    // started it waiting for it, as a shell would.
    bool in_background = false;
    std::vector<std::string> unset_environment;  // names taken out of its environment
    // Run in the child in place of exec, with the program's words and the
    // terminal; its result is the child's exit status (a shell of the test's).
    int (*instead_of_exec)(char** argv, int terminal) = nullptr;
};

// A program started and not yet waited for: its pid, and the test's ends of
// what it was given (-1 where none), which the caller closes.
struct started_program {
    pid_t pid = -1;
    int terminal = -1;     // to read the screen from and type into
    int typed_ahead = -1;  // the second terminal, with stream_to::typed_ahead
    int errors = -1;       // the pipe's end, with errors to stream_to::pipe
};

// Starts the program in `dir`, as run_program does, with its streams as
// `streams` says; pid -1 when it cannot be started.
started_program start_program(const fs::path& dir, const run_options& options,
                              const stream_options& streams = {});

// Appends what `fd` has now to `into`; false at its end (a terminal gives EIO
// once the program and its children are gone).
bool drain(int fd, std::string& into);
// Reads `fd` into `screen` until it holds `text` after `from`; false at its
// end, or after 30 s.
bool read_until(int fd, std::string& screen, std::size_t from, const std::string& text);
// Waits for `pid`, killing it after `seconds`; the status as in run_result.
int wait_program(pid_t pid, int seconds);
// The same, but the raw status from waitpid, to tell death by a signal from
// an exit; -1 when it ran out of time.
int wait_raw(pid_t pid, int seconds);

// Why a run with `unprivileged` set cannot be made in `dir`, or nullopt when
// it can. Only root has something to check: it needs uid 65534 to reach a
// copy of the program in `dir`.
std::optional<std::string> unprivileged_run_blocker(const fs::path& dir);

// A tmpfs of our own at `at`, mounted for the scope's life, where this user
// may mount one (root in a namespace that allows mounts).
struct mounted_tmpfs {
    fs::path at;
    bool mounted = false;
    std::string trouble;  // why it could not be mounted
    mounted_tmpfs(fs::path where, const char* options);
    // Fills what space is left with a file of its own; false when it cannot.
    bool fill_up() const;
    ~mounted_tmpfs();
    mounted_tmpfs(const mounted_tmpfs&) = delete;
    mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;
};
