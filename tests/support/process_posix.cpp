// Running the programs on POSIX: fork and exec, with the child's standard
// streams (files, pipes, pseudo-terminals), limits and user set up between
// the two.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "process_posix.h"

const char* const line_end = "\n";

namespace {

// The emulator and its options, from the build: none where the programs run
// on this machine as they are.
const std::vector<std::string> emulator = {BOOKLEARN_EMULATOR};

bool running_as_root() {
    return geteuid() == 0;
}

// The copy of `program` that an unprivileged user can reach: the run's own
// directory is open to all, the build folder may not be.
fs::path reachable_copy(const fs::path& dir, const fs::path& program) {
    // The copy is named ".program-" plus the program's file name inside `dir`, overwritten on each
    // call so repeated runs in one directory reuse it, with mode 0755 so uid 65534 can read and
    // execute it.
    const fs::path copy = dir / (".program-" + program.filename().string());
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

// The order matters: supplementary groups and gid must be changed while still root, because after
// setuid(65534) the process can no longer change them.
bool drop_privileges() {
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace

// Non-root returns at once, since start_program copies and drops privileges only for root. A
// forked child drops privileges and checks execute access to the copy and search access to `dir`;
// a fork failure, a waitpid mismatch, a signal or a nonzero exit all yield the message.
std::optional<std::string> unprivileged_run_blocker(const fs::path& dir) {
    if (!running_as_root()) {
        return std::nullopt;
    }
    const fs::path copy = reachable_copy(dir, BOOKLEARN_BINARY);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(drop_privileges() && access(copy.c_str(), X_OK) == 0 && access(dir.c_str(), X_OK) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "uid 65534 cannot reach " + copy.string() +
               " (is the temp directory inside a folder closed to other users?)";
    }
    return std::nullopt;
}

namespace {

// Globals, because the SIGBUS handler gets no context of its own: the probe sets them, and
// note_fault reads one and writes the other.
char* probed_pages = nullptr;
const void* probed_fault = nullptr;

// Notes the address the fault names, and puts zero memory in place of the
// page past the file's end, so that the access ends.
void note_fault(int, siginfo_t* info, void*) {
    probed_fault = info->si_addr;
    const long page = sysconf(_SC_PAGESIZE);
    // MAP_FIXED replaces the faulting second page with an anonymous zero page, so the interrupted
    // read is retried and returns 0.
    if (mmap(probed_pages + page, static_cast<std::size_t>(page), PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        signal(SIGBUS, SIG_DFL);  // the access again ends the tests, not a loop of faults
    }
}

}  // namespace

// Two pages are mapped over a one-page file, so a read in the second page raises SIGBUS. The probe
// passes only if the handler saw an address inside that page and the retried read gave 0 from the
// zero page.
std::optional<std::string> fault_address_blocker() {
    const long page = sysconf(_SC_PAGESIZE);
    std::FILE* file = std::tmpfile();
    if (file == nullptr || ftruncate(fileno(file), page) != 0) {
        return "no temporary file to map";
    }
    // Two pages over a file of one: a read of the second faults.
    void* mapped =
        mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ, MAP_SHARED, fileno(file), 0);
    // Closing the stream after mmap leaves the mapping usable, since a mapping keeps its own
    // reference to the file.
    std::fclose(file);
    if (mapped == MAP_FAILED) {
        return std::string("no file can be mapped: ") + std::strerror(errno);
    }
    probed_pages = static_cast<char*>(mapped);
    probed_fault = nullptr;
    struct sigaction probe {};
    struct sigaction before {};
    probe.sa_sigaction = note_fault;
    probe.sa_flags = SA_SIGINFO;
    sigemptyset(&probe.sa_mask);
    // Twenty bytes into the second page, so an address reported either exactly or rounded down to
    // the page start still falls in the range tested below.
    const char* const read_at = probed_pages + page + 20;
    if (sigaction(SIGBUS, &probe, &before) != 0) {
        return "no handler for SIGBUS can be set";
    }
    // The volatile read stops the compiler from dropping or moving the access that must fault.
    const char byte = *static_cast<const volatile char*>(read_at);
    if (sigaction(SIGBUS, &before, nullptr) != 0 ||
        munmap(mapped, static_cast<std::size_t>(2 * page)) != 0) {
        return "the handler for SIGBUS or the mapped file cannot be put back";
    }
    const auto* named = static_cast<const char*>(probed_fault);
    if (byte == 0 && named >= probed_pages + page && named < probed_pages + 2 * page) {
        return std::nullopt;
    }
    char shown[160];
    std::snprintf(shown, sizeof shown,
                  "a fault in a mapped file names %p for a read at %p here (as qemu-user 7.2 "
                  "does for s390x), so none in a book's view can be caught",
                  probed_fault, static_cast<const void*>(read_at));
    return std::string(shown);
}

bool under_emulator() {
    return !emulator.empty();
}

// `held` is complete before any pointer is taken, because growing it afterwards could move short
// strings' storage and leave the pointers dangling. With no emulator, program P and arguments
// {"-v"} give {P, "-v", nullptr}.
std::vector<char*> exec_arguments(std::vector<std::string>& held, const fs::path& program,
                                  const std::vector<std::string>& arguments) {
    held = emulator;
    held.push_back(program.string());
    held.insert(held.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : held) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Under an emulator, "LD_PRELOAD=x.so" becomes "QEMU_SET_ENV=LD_PRELOAD=x.so"; natively, entries
// pass through unchanged.
std::vector<std::string> program_environment(std::vector<std::string> entries) {
    const std::string preload = "LD_PRELOAD=";
    for (auto& entry : entries) {
        if (under_emulator() && entry.starts_with(preload)) {
            // qemu-user's setting for the emulated program's environment.
            entry = "QEMU_SET_ENV=" + entry;
        }
    }
    return entries;
}

// Status 127 alone is ambiguous, because start_program's child also exits 127 when execv fails, so
// the loader's own messages on standard error decide.
bool loader_gave_up(const run_result& result) {
    return result.status == 127 &&
           (result.errors.find("error while loading shared libraries") != std::string::npos ||
            result.errors.find("cannot allocate TLS") != std::string::npos);
}

std::optional<std::string> address_space_limit_blocker() {
    if (built_with_address_sanitizer) {
        return "AddressSanitizer reserves more address space than any limit here allows";
    }
    if (under_emulator()) {
        return "an address-space limit would hold qemu-user too, whose own maps outweigh the "
               "program's";
    }
    return std::nullopt;
}

// The limit is mib_quarters << 18 bytes, that is mib_quarters × 256 KiB: 128 gives 32 MiB, 4 gives
// 1 MiB, labelled "1024 KiB". The first run whose loader gives up ends the loop, and `each` is not
// called for it.
void run_under_falling_limits(
    const fs::path& dir, run_options options,
    const std::function<void(const run_result& result, const std::string& limit)>& each) {
    for (std::uint64_t mib_quarters = 4 * 32; mib_quarters >= 4; --mib_quarters) {
        options.address_space_limit = mib_quarters << 18;
        const run_result result = run_program(dir, options);
        if (loader_gave_up(result)) {
            return;
        }
        each(result, std::to_string(mib_quarters * 256) + " KiB");
    }
}

// The parent stands in for the shell: it waits and exits with the child's status, mapped as
// wait_program maps it. The child moves into a process group of its own, outside the terminal's
// foreground group.
void become_background_job() {
    const pid_t job = fork();
    if (job > 0) {
        int status = 0;
        waitpid(job, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    setpgid(0, 0);
}

namespace {

// The child's side of a run on a terminal: the terminal's modes as asked,
// the terminal kept as `terminal` for a shell of the test's. Only plain
// system calls.
bool set_terminal(int terminal, const stream_options& streams) {
    // Only TOSTOP is switched, and the other modes stay as forkpty made them; with it set, a
    // background job that writes to the terminal gets SIGTTOU.
    termios modes{};
    if (tcgetattr(terminal, &modes) != 0) {
        return false;
    }
    const tcflag_t tostop = TOSTOP;
    modes.c_lflag = streams.tostop ? modes.c_lflag | tostop : modes.c_lflag & ~tostop;
    return tcsetattr(terminal, TCSANOW, &modes) == 0;
}

}  // namespace

started_program start_program(const fs::path& dir, const run_options& options,
                              const stream_options& streams) {
    // A given input_path is used as it is; otherwise options.input is written to dir/.input first.
    const fs::path input = options.input_path.value_or(dir / ".input");
    if (!options.input_path) {
        write_file(input, options.input);
    }
    const fs::path program = options.unprivileged && running_as_root()
                                 ? reachable_copy(dir, options.program)
                                 : options.program;
    std::vector<std::string> held;
    std::vector<char*> argv = exec_arguments(held, program, options.arguments);
    std::vector<std::string> environment = program_environment(options.environment);
    const std::string output = (dir / ".output").string();
    const std::string errors = (dir / ".errors").string();
    // Both empty before the child starts, so that neither holds an earlier
    // run's words when this one ends before it opens them (a kill at once),
    // and the output can be read even where it goes elsewhere.
    write_file(output, "");
    write_file(errors, "");

    started_program started;
    int typed_ahead_end = -1;
    // The typed-ahead bytes are written into the second terminal before the fork, so they are
    // already waiting when the program reads. On failure, started keeps pid -1.
    if (streams.input == stream_to::typed_ahead) {
        if (openpty(&started.typed_ahead, &typed_ahead_end, nullptr, nullptr, nullptr) != 0 ||
            write(started.typed_ahead, options.input.data(), options.input.size()) !=
                static_cast<ssize_t>(options.input.size())) {
            return started;
        }
    }
    int errors_pipe[2] = {-1, -1};
    if (streams.errors == stream_to::pipe && pipe(errors_pipe) != 0) {
        return started;
    }
    // Any terminal stream means forkpty, which makes the child a session leader whose controlling
    // terminal and three standard streams are the new pseudo-terminal.
    const bool on_terminal = streams.terminal || streams.input == stream_to::terminal ||
                             streams.input == stream_to::typed_ahead ||
                             streams.output == stream_to::terminal ||
                             streams.errors == stream_to::terminal;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = streams.columns;
    const pid_t pid = on_terminal ? forkpty(&started.terminal, nullptr, nullptr,
                                            streams.columns > 0 ? &size : nullptr)
                                  : fork();
    // This branch also takes a fork failure, leaving pid -1. The parent closes the child's ends,
    // so that reading the error pipe reaches its end once the program's copy is closed.
    if (pid != 0) {
        started.pid = pid;
        if (typed_ahead_end >= 0) {
            close(typed_ahead_end);
        }
        if (errors_pipe[1] >= 0) {
            close(errors_pipe[1]);
            started.errors = errors_pipe[0];
        }
        return started;
    }
    // In the child: only plain system calls from here to exec. On a
    // terminal, each of the three is it at first.
    const int terminal = on_terminal ? dup(STDIN_FILENO) : -1;
    if ((on_terminal && (terminal < 0 || !set_terminal(terminal, streams))) ||
        chdir(dir.c_str()) != 0) {
        // Exit status 126 marks a failure in setting up the child, kept apart from 127, which
        // marks a failed execv.
        _exit(126);
    }
    if (started.typed_ahead >= 0) {
        close(started.typed_ahead);
    }
    if (errors_pipe[0] >= 0) {
        close(errors_pipe[0]);
    }
    int in = -1;
    if (streams.input == stream_to::typed_ahead) {
        in = typed_ahead_end;
    } else if (streams.input == stream_to::file && !options.close_stdin) {
        in = open(input.c_str(), O_RDONLY);
    }
    int err = -1;
    if (streams.errors == stream_to::pipe) {
        err = errors_pipe[1];
    } else if (streams.errors == stream_to::file) {
        err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    int out = -1;
    if (streams.output == stream_to::terminal) {
        // Standard output stays the terminal.
    } else if (options.output_reader_gone) {
        // The read end is closed at once, so the program's writes meet a pipe with no reader and
        // get SIGPIPE, whose default action is restored below.
        int ends[2];
        if (pipe(ends) != 0) {
            _exit(126);
        }
        close(ends[0]);
        out = ends[1];
    } else if (options.output_pipe_full) {
        // The reading end stays open in the program, which never reads it.
        int ends[2];
        // The end is made nonblocking only to fill the pipe until EAGAIN, then made blocking
        // again, so the program's first write blocks.
        if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
            _exit(126);
        }
        static const char filler[4096] = {};
        while (write(ends[1], filler, sizeof filler) > 0) {
        }
        if (errno != EAGAIN || fcntl(ends[1], F_SETFL, 0) != 0) {
            _exit(126);
        }
        out = ends[1];
    } else {
        // No O_CREAT: .output was created above, and an output_path must already exist.
        out = options.output_path ? open(options.output_path->c_str(), O_WRONLY)
                                  : open(output.c_str(), O_WRONLY);
    }
    const bool input_given = streams.input != stream_to::terminal && !options.close_stdin;
    const bool output_given = streams.output != stream_to::terminal;
    const bool errors_given = streams.errors != stream_to::terminal;
    // An input, output or error stream whose file or pipe could not be opened ends the child here.
    if ((input_given && (in < 0 || dup2(in, 0) < 0)) ||
        (output_given && (out < 0 || dup2(out, 1) < 0)) ||
        (errors_given && (err < 0 || dup2(err, 2) < 0))) {
        _exit(126);
    }
    // Closed after the dup2 calls, so the descriptor number is truly free rather than still the
    // pseudo-terminal.
    if (options.close_stdin) {
        close(0);
    }
    if (options.close_stdout) {
        close(1);
    }
    if (options.close_stderr) {
        close(2);
    }
    // The program must look after these itself; the test process may not
    // leave them at their defaults.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    for (const int ignored : options.ignored_signals) {
        signal(ignored, SIG_IGN);
    }
    // The blocked mask, like the ignored signals, survives execv, so the program starts with it.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : options.blocked_signals) {
        sigaddset(&blocked, signal_number);
    }
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) {
        _exit(126);
    }
    // A program a test ends with SIGQUIT or SIGBUS leaves no core behind.
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) {
        _exit(126);
    }
    if (options.file_size_limit) {
        const rlimit limit{*options.file_size_limit, *options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(126);
        }
    }
    if (options.address_space_limit) {
        const rlimit limit{*options.address_space_limit, *options.address_space_limit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(126);
        }
    }
    // Files are opened and limits set while still root; privileges are dropped just before the
    // environment is changed.
    if (options.unprivileged && running_as_root() && !drop_privileges()) {
        _exit(126);
    }
    for (const std::string& name : streams.unset_environment) {
        if (unsetenv(name.c_str()) != 0) {
            _exit(126);
        }
    }
    for (auto& entry : environment) {
        // putenv keeps the pointer it is given, so `environment` must live until execv, which it
        // does in this frame.
        putenv(entry.data());
    }
    if (streams.instead_of_exec != nullptr) {
        _exit(streams.instead_of_exec(argv.data(), terminal));
    }
    if (streams.in_background) {
        become_background_job();
    }
    // The duplicated terminal is closed so the program does not inherit an extra descriptor.
    if (terminal >= 0) {
        close(terminal);
    }
    // execv does no PATH search, so argv[0], the emulator's first word or the program, must be a
    // path.
    execv(argv[0], argv.data());
    _exit(127);
}

// A single read of up to 4096 bytes; zero (end) or an error both give false.
bool drain(int fd, std::string& into) {
    char bytes[4096];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) {
        return false;
    }
    into.append(bytes, static_cast<std::size_t>(got));
    return true;
}

// poll waits at most 100 ms, so the 30-second deadline is checked even when nothing arrives;
// searching from `from` ignores text already on the screen before.
bool read_until(int fd, std::string& screen, std::size_t from, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screen.find(text, from) == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline ||
            (poll(&ready, 1, 100) == 1 && !drain(fd, screen))) {
            return false;
        }
    }
    return true;
}

// Checks every 2 ms without blocking; on timeout it kills the process with SIGKILL and reaps it,
// so no zombie is left, then returns -1.
int wait_raw(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

int wait_program(pid_t pid, int seconds) {
    const int status = wait_raw(pid, seconds);
    if (status == -1) {
        return -1;
    }
    // An exit gives its code and a signal gives 128 plus its number; SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

run_result run_program(const fs::path& dir, const run_options& options, int seconds) {
    const int status = wait_program(start_program(dir, options).pid, seconds);
    // .output is always read, so with output_path set it shows the empty file written at start.
    return {status, read_file(dir / ".output"), read_file(dir / ".errors")};
}

mounted_tmpfs::mounted_tmpfs(fs::path where, const char* options) : at(std::move(where)) {
    fs::create_directory(at);
    // `options` is passed to the kernel as tmpfs's data string; create_directory does nothing when
    // `at` already exists.
    mounted = mount("booklearn-test", at.c_str(), "tmpfs", 0, options) == 0;
    if (!mounted) {
        const std::string why = std::strerror(errno);
        trouble = std::string(running_as_root() ? "no CAP_SYS_ADMIN" : "no root") +
                  ", so no tmpfs of the test's own can be mounted (" + why + ")";
    }
}

bool mounted_tmpfs::fill_up() const {
    const int filler = open((at / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    if (filler < 0) {
        return false;
    }
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until a write fails, and returns true whatever stopped it.
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    return true;
}

mounted_tmpfs::~mounted_tmpfs() {
    if (mounted) {
        // MNT_DETACH unmounts even while files inside are still open.
        umount2(at.c_str(), MNT_DETACH);
    }
}
