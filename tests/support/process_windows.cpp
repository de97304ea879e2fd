// Running the programs on Windows: CreateProcessW with standard input, output
// and errors on files in the run's directory.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <stdexcept>
#include <string>

#include "process_windows.h"

// Text streams on Windows write each newline as CR LF, so expected standard output is built with
// "\r\n" here.
const char* const line_end = "\r\n";

namespace {

// Opens `path` with an inheritable handle so that CreateProcessW can pass it to the child as a
// standard handle. For writing, the file is created or truncated; for reading, it must already
// exist. Both read and write sharing are allowed. Throws runtime_error when the open fails.
HANDLE inheritable(const fs::path& path, bool for_writing) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    const HANDLE handle =
        CreateFileW(path.wstring().c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                    for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return handle;
}

// Wraps the argument in double quotes so that a path or argument with spaces stays one word of the
// command line.
std::wstring quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

}  // namespace

// `command` is taken by value because CreateProcessW needs a writable command-line buffer, which
// command.data() supplies.
bool start_process(std::wstring command, const fs::path& dir, bool inherit, STARTUPINFOW& startup,
                   PROCESS_INFORMATION& started) {
    // Tries up to five times (attempts 0 to 4), 200 ms apart, and only when the error is
    // ERROR_INTERNAL_ERROR. On any other error, or after the fifth failure, it returns false with
    // GetLastError still holding the cause for the caller.
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, 0, nullptr,
                           dir.wstring().c_str(), &startup, &started)) {
            return true;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) {
            return false;
        }
        Sleep(200);
    }
}

holder::holder(const fs::path& book, bool share_writing) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE child_input = nullptr;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE child_output = nullptr;
    // The first pipe is the holder's standard input: the child reads child_input and this process
    // writes `input`. The second is its standard output: the child writes child_output and this
    // process reads `output`.
    if (!CreatePipe(&child_input, &input, &security, 0) ||
        !CreatePipe(&output, &child_output, &security, 0)) {
        throw std::runtime_error("cannot make pipes");
    }
    // Only the child's ends are inherited.
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = quoted(fs::path(HOLD_OPEN_BINARY).wstring()) + L" " +
                           quoted(book.wstring()) + (share_writing ? L" read-write" : L" read");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    const bool ok = start_process(command, fs::current_path(), true, startup, started);
    // The parent's copies of the child's ends are closed whether or not the start worked. With
    // child_output closed, the ReadFile below ends instead of blocking forever if the holder exits
    // without writing.
    CloseHandle(child_input);
    CloseHandle(child_output);
    if (!ok) {
        throw std::runtime_error("cannot start the holder");
    }
    CloseHandle(started.hThread);
    process = started.hProcess;
    release = input;
    // The buffer is zeroed and only 4 bytes are read, so std::string(said) stops at the zeros and
    // must be exactly "held".
    char said[8] = {};
    DWORD got = 0;
    if (!ReadFile(output, said, 4, &got, nullptr) || got != 4 || std::string(said) != "held") {
        throw std::runtime_error("the holder could not open the book");
    }
    CloseHandle(output);
}

// Closing `release` gives the holder end of input on its standard input, its signal to let go of
// the book. It then gets up to 10 s to exit; it is not killed.
holder::~holder() {
    CloseHandle(release);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

// Refuses the POSIX-only options it checks with logic_error. Without input_path, options.input is
// written to dir/.input first. The command line is each part quoted and joined by spaces, e.g.
// program C:\b\booklearn.exe with argument "x y" gives "C:\b\booklearn.exe" "x y", each part in
// quotes.
run_result run_program(const fs::path& dir, const run_options& options, int seconds) {
    if (options.close_stdin || options.output_reader_gone || options.close_stdout ||
        options.output_path || options.unprivileged || options.file_size_limit ||
        !options.environment.empty()) {
        throw std::logic_error("a POSIX-only run option on Windows");
    }
    const fs::path input = options.input_path.value_or(dir / ".input");
    if (!options.input_path) {
        write_file(input, options.input);
    }
    std::wstring command = quoted(options.program.wstring());
    for (const std::string& argument : options.arguments) {
        command += L" " + quoted(fs::path(argument).wstring());
    }
    return run_command_line(dir, command, input, seconds);
}

run_result run_command_line(const fs::path& dir, std::wstring command, const fs::path& input,
                            int seconds) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(input, false);
    startup.hStdOutput = inheritable(dir / ".output", true);
    startup.hStdError = inheritable(dir / ".errors", true);
    PROCESS_INFORMATION process{};
    const bool started = start_process(command, dir, true, startup, process);
    // The error is taken before the CloseHandle calls, which may change the last error.
    const DWORD error = started ? 0 : GetLastError();
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (!started) {
        throw std::runtime_error("cannot start " + fs::path(command).string() + ": error " +
                                 std::to_string(error));
    }
    // The wait is seconds × 1000 ms, e.g. 60 gives 60000. On timeout the process is terminated and
    // waited for, so the status stays -1 and both files are complete before they are read.
    int status = -1;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds) * 1000) ==
        WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = static_cast<int>(code);
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {status, read_file(dir / ".output"), read_file(dir / ".errors")};
}
