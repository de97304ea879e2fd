// The progress line on a real pseudo-terminal: booklearn's pass, bookinfo's
// reads and booksample's writing, each made to last through the fault shim's
// slow calls, so that it runs past the line's first second whatever the
// machine's speed. The line is drawn in place, then cleared, or replaced by
// the one line of a failure or an interruption; never in a pipe, from the
// background, or wider than the terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "process_posix.h"
#include "shim_support.h"

namespace {

using steady = std::chrono::steady_clock;

struct on_terminal {
    fs::path program = BOOKLEARN_BINARY;
    std::vector<std::string> arguments;
    std::string input;                // standard input, from a file
    bool output_on_terminal = false;  // else into the file .output of the run
    bool errors_to_pipe = false;      // standard error a pipe, not the terminal
    bool in_background = false;       // in a process group of its own, not the foreground one
    unsigned short columns = 80;
    std::vector<std::string> environment;          // extra NAME=value entries
    std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE
};

struct terminal_run {
    int status = -1;      // raw, from waitpid; -1 when it ran out of time
    std::string screen;   // every byte the terminal was sent
    std::string piped;    // what came through the pipe, with errors_to_pipe
    double seconds = 0;   // from the start to the end, more than the program took
    double first_at = 0;  // when the first progress line came, from the start
};

// Drains `fd` into `into`; false at its end.
bool drain(int fd, std::string& into) {
    char bytes[4096];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) {
        return false;
    }
    into.append(bytes, static_cast<std::size_t>(got));
    return true;
}

terminal_run run_on_terminal(const fs::path& dir, const on_terminal& options) {
    const std::string input = (dir / ".input").string();
    const std::string output = (dir / ".output").string();
    write_file(input, options.input);
    write_file(output, "");
    std::vector<std::string> held;
    std::vector<char*> argv = exec_arguments(held, options.program, options.arguments);
    std::vector<std::string> environment = options.environment;
    int pipe_ends[2] = {-1, -1};
    if (options.errors_to_pipe && pipe(pipe_ends) != 0) {
        return {};
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = options.columns;
    terminal_run run;
    const auto started = steady::now();
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) {
        return run;
    }
    if (pid == 0) {
        // A session of its own, with the terminal as its controlling one.
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY);
        if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 ||
            (!options.output_on_terminal && dup2(out, 1) < 0) ||
            (options.errors_to_pipe && dup2(pipe_ends[1], 2) < 0)) {
            _exit(126);
        }
        for (auto& entry : environment) {
            putenv(entry.data());
        }
        const rlimit limit{options.file_size_limit.value_or(RLIM_INFINITY),
                           options.file_size_limit.value_or(RLIM_INFINITY)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(126);
        }
        if (options.in_background) {
            const pid_t job = fork();
            if (job > 0) {
                int status = 0;
                waitpid(job, &status, 0);
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            setpgid(0, 0);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (options.errors_to_pipe) {
        close(pipe_ends[1]);
    }
    const auto deadline = started + std::chrono::seconds(120);
    bool terminal_open = true;
    bool pipe_open = options.errors_to_pipe;
    while ((terminal_open || pipe_open) && steady::now() < deadline) {
        pollfd ready[2] = {{terminal_open ? terminal : -1, POLLIN, 0},
                           {pipe_open ? pipe_ends[0] : -1, POLLIN, 0}};
        if (poll(ready, 2, 100) <= 0) {
            continue;
        }
        // The terminal gives EIO once the program and its children are gone.
        if (ready[0].revents != 0) {
            terminal_open = drain(terminal, run.screen);
            if (run.first_at == 0 && run.screen.find('%') != std::string::npos) {
                run.first_at = std::chrono::duration<double>(steady::now() - started).count();
            }
        }
        if (ready[1].revents != 0) {
            pipe_open = drain(pipe_ends[0], run.piped);
        }
    }
    close(terminal);
    if (options.errors_to_pipe) {
        close(pipe_ends[0]);
    }
    run.status = wait_raw(pid, 10);
    run.seconds = std::chrono::duration<double>(steady::now() - started).count();
    return run;
}

// The rows a terminal shows after `bytes`: a carriage return goes back to
// the row's start, a line feed down a row, any other byte is drawn over
// what is there. Blanks at a row's end, and empty rows at the end, left out.
std::vector<std::string> rows_shown(const std::string& bytes) {
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == rows.size()) {
                rows.emplace_back();
            }
        } else {
            std::string& shown = rows[row];
            shown.resize(std::max(shown.size(), column + 1), ' ');
            shown[column++] = c;
        }
    }
    for (std::string& shown : rows) {
        shown.erase(shown.find_last_not_of(' ') + 1);
    }
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

// The lines of `program`'s progress as drawn, one after each carriage
// return, blanks at the end left out.
std::vector<std::string> lines_drawn(const std::string& bytes, const std::string& program) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = bytes.find('\r', at)) != std::string::npos) {
        const std::size_t end = bytes.find_first_of("\r\n", at + 1);
        std::string line = bytes.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        line.erase(line.find_last_not_of(' ') + 1);
        if (line.starts_with(program + ": ") && line.find('%') != std::string::npos) {
            lines.push_back(line);
        }
        at += 1;
    }
    return lines;
}

// The rows of `text` written to a terminal, which starts each line at the
// row's start.
std::vector<std::string> rows_of(const std::string& text) {
    std::string on_terminal;
    for (const char c : text) {
        on_terminal += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return rows_shown(on_terminal);
}

// How far a line says the work is: the read it is in, where it says one,
// then the share done.
int how_far(const std::string& line) {
    const std::size_t read = line.find(": read ");
    const int reads = read == std::string::npos ? 0 : std::atoi(line.c_str() + read + 7);
    const std::size_t share = line.rfind(' ', line.find('%'));
    return reads * 1000 + std::atoi(line.c_str() + share + 1);
}

// Drawn in place at least twice, in the form `form`, never going back, the
// first only after a second and no more often than four times a second, on
// a clock that may lag by a hundredth of a second or so.
void expect_drawn_in_place(const terminal_run& run, const std::string& program,
                           const std::regex& form) {
    const std::vector<std::string> drawn = lines_drawn(run.screen, program);
    ASSERT_GE(drawn.size(), 2u) << run.screen;
    int far = 0;
    for (const std::string& line : drawn) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        EXPECT_GE(how_far(line), far) << line;
        far = how_far(line);
    }
    EXPECT_GE(run.first_at, 0.98);
    EXPECT_LE(static_cast<double>(drawn.size()), (run.seconds - 0.98) / 0.23 + 1)
        << drawn.size() << " lines in " << run.seconds << " s";
}

// Twelve blocks of the positioned path.
constexpr std::size_t pass_records = 12 * (63 * 4096 / 20);

// booklearn's pass on a book of `pass_records`, through positioned calls
// that each take 100 ms or more: a read and a write a block, so at least
// 2.4 s in all, and a line at every block after the first second.
struct pass_progress : testing::Test {
    temp_dir dir;
    const std::string before = random_book(pass_records, 71);
    on_terminal options;
    void SetUp() override {
        write_file(dir.path / "booknewformat358.bin", before);
        options.input = "5\n10\n20\n";
        options.environment = shim_environment({"BOOKLEARN_REFUSE_MAPPING=1"});
    }
    void slow_calls() { options.environment.push_back("BOOKLEARN_SLOW=100000"); }
    // What a run with no terminal and no wait says on standard error, as rows.
    std::vector<std::string> said_without_terminal(const std::string& setting) {
        temp_dir elsewhere;
        write_file(elsewhere.path / "booknewformat358.bin", before);
        run_options plain;
        plain.input = options.input;
        plain.environment = shim_environment({"BOOKLEARN_REFUSE_MAPPING=1", setting});
        return rows_of(run_program(elsewhere.path, plain).errors);
    }
};

// With the time left; or at 100%, without it, where the line falls due as
// the last run ends.
const std::regex pass_line(
    "booklearn: ([0-9]{1,2}% [0-9.]+k? of 154k records, [0-9.]+k? records/s, [0-9]+ s left|"
    "100% 154k of 154k records, [0-9.]+k? records/s)");

TEST_F(pass_progress, DrawnInPlaceThenCleared) {
    slow_calls();
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_TRUE(read_file(dir.path / "booknewformat358.bin") == updated_book(before, 5, 10, 20));
    expect_drawn_in_place(run, "booklearn", pass_line);
    // Never a new row: each line over the one before, and none left.
    EXPECT_EQ(run.screen.find('\n'), std::string::npos);
    EXPECT_TRUE(rows_shown(run.screen).empty()) << run.screen;
}

TEST_F(pass_progress, AFailureLineTakesItsPlace) {
    slow_calls();
    const std::string fault = "BOOKLEARN_FAULT=pread 9 broken";
    options.environment.push_back(fault);
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "booklearn").size(), 1u);
    const std::vector<std::string> failure = said_without_terminal(fault);
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(rows_shown(run.screen), failure) << run.screen;
}

TEST_F(pass_progress, AnInterruptionLineTakesItsPlace) {
    slow_calls();
    const std::string interrupt = "BOOKLEARN_RAISE=pread 9 " + std::to_string(SIGINT);
    options.environment.push_back(interrupt);
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "booklearn").size(), 1u);
    const std::vector<std::string> interrupted = said_without_terminal(interrupt);
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(rows_shown(run.screen), interrupted) << run.screen;
}

// A terminal that takes no more: the line goes off, the pass goes on.
TEST_F(pass_progress, AFailedWriteTurnsTheLineOff) {
    slow_calls();
    const fs::path calls = dir.path / "calls";
    options.environment.push_back("BOOKLEARN_STDERR_FAILS=1");
    options.environment.push_back("BOOKLEARN_CALLS=" + calls.string());
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_TRUE(read_file(dir.path / "booknewformat358.bin") == updated_book(before, 5, 10, 20));
    // The first line, which failed, and the clearing at the end.
    EXPECT_EQ(calls_made(calls)["stderr"], 2) << run.screen;
}

TEST_F(pass_progress, NoLineFromTheBackground) {
    slow_calls();
    options.in_background = true;
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_TRUE(read_file(dir.path / "booknewformat358.bin") == updated_book(before, 5, 10, 20));
    EXPECT_EQ(run.screen, "");
}

// Cut one column short of a narrow terminal, to whole parts only, and
// none at all where not even the first fits; a terminal that gives no
// width is taken as 80 columns wide.
TEST_F(pass_progress, TheLineFitsTheTerminal) {
    slow_calls();
    for (const int columns : {30, 0, 10}) {
        write_file(dir.path / "booknewformat358.bin", before);
        options.columns = static_cast<unsigned short>(columns);
        const terminal_run run = run_on_terminal(dir.path, options);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        if (columns == 10) {
            EXPECT_EQ(run.screen, "");
            continue;
        }
        const std::vector<std::string> drawn = lines_drawn(run.screen, "booklearn");
        ASSERT_GE(drawn.size(), 2u) << columns;
        for (const std::string& line : drawn) {
            if (columns == 30) {
                EXPECT_LE(line.size(), 29u) << line;
                EXPECT_TRUE(std::regex_match(
                    line, std::regex("booklearn: [0-9]{1,3}%( [0-9.]+k? of 154k)?")))
                    << line;
            } else {
                EXPECT_TRUE(std::regex_match(line, pass_line)) << line;
            }
        }
        EXPECT_TRUE(rows_shown(run.screen).empty()) << run.screen;
    }
}

// bookinfo on a book of four blocks of records, each read taking 300 ms or
// more: two sweeps, so at least 2.4 s, and a line at every block after the
// first second.
struct bookinfo_progress : testing::Test {
    temp_dir dir;
    on_terminal options;
    void SetUp() override {
        write_file(dir.path / "booknewformat358.bin", random_book(4 * 65536, 73));
        options.program = BOOKINFO_BINARY;
        options.environment = shim_environment({"BOOKLEARN_SLOW=300000"});
    }
};

// Read by read, each of the book's own 5 MiB; two reads, or three where the
// suggestion calls for it.
const std::regex reads_line(
    "bookinfo: read ([12] of 2|[1-3] of 3): [0-9]{1,3}% [0-9.]+ MiB of 5.00 MiB, "
    "[0-9.]+ (KiB|MiB)/s(, [0-9]+ s left)?");

// The report after it on the same terminal starts on a clean row.
TEST_F(bookinfo_progress, TheLineIsClearedBeforeTheReport) {
    options.output_on_terminal = true;
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    expect_drawn_in_place(run, "bookinfo", reads_line);
    EXPECT_NE(run.screen.find("read 2 of "), std::string::npos) << run.screen;
    run_options plain;
    plain.program = BOOKINFO_BINARY;
    const run_result report = run_program(dir.path, plain);
    ASSERT_EQ(report.status, 0);
    EXPECT_EQ(rows_shown(run.screen), rows_of(report.output)) << run.screen;
}

// An interruption it does not catch erases the line before it ends it.
TEST_F(bookinfo_progress, AnInterruptionErasesTheLine) {
    options.environment.push_back("BOOKLEARN_RAISE=pread 6 " + std::to_string(SIGINT));
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "bookinfo").size(), 1u);
    EXPECT_TRUE(rows_shown(run.screen).empty()) << run.screen;
}

TEST_F(bookinfo_progress, OutOfMemoryLineTakesItsPlace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator, built into the program, takes no preloaded one";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's allocator, built into the program, takes no preloaded one";
#endif
#endif
    options.environment.push_back("BOOKLEARN_NO_MEMORY_AFTER=6");
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "bookinfo").size(), 1u);
    EXPECT_EQ(rows_shown(run.screen),
              std::vector<std::string>{
                  "bookinfo: not enough memory; close other programs or allow it more"})
        << run.screen;
}

// booksample writing six blocks of records, each write taking 300 ms or
// more: at least 1.8 s, and a line at every block after the first second.
on_terminal slow_sample() {
    on_terminal options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = {std::to_string(6 * 65536), "made.bin"};
    options.environment = shim_environment({"BOOKLEARN_SLOW=300000"});
    return options;
}

TEST(BooksampleProgress, DrawnInPlaceThenCleared) {
    temp_dir dir;
    const terminal_run run = run_on_terminal(dir.path, slow_sample());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(fs::file_size(dir.path / "made.bin"), 6u * 65536 * 20);
    expect_drawn_in_place(
        run, "booksample",
        std::regex("booksample: [0-9]{1,3}% [0-9.]+k of 393k records, [0-9.]+k? records/s"
                   "(, [0-9]+ s left)?"));
    EXPECT_TRUE(rows_shown(run.screen).empty()) << run.screen;
}

// A write that fails part way, at a file-size limit of five blocks.
TEST(BooksampleProgress, AFailureLineTakesItsPlace) {
    temp_dir dir;
    on_terminal options = slow_sample();
    options.file_size_limit = 5 * 65536 * 20;
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "booksample").size(), 1u);
    run_options plain;
    plain.program = BOOKSAMPLE_BINARY;
    plain.arguments = options.arguments;
    plain.file_size_limit = options.file_size_limit;
    const std::vector<std::string> failure = rows_of(run_program(dir.path, plain).errors);
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(rows_shown(run.screen), failure) << run.screen;
}

// Where the room ends after a part's comma, the part before it is the last.
TEST(BooksampleProgress, TheLineIsCutToWholeParts) {
    temp_dir dir;
    on_terminal options = slow_sample();
    options.columns = 39;
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::vector<std::string> drawn = lines_drawn(run.screen, "booksample");
    ASSERT_GE(drawn.size(), 2u) << run.screen;
    for (const std::string& line : drawn) {
        EXPECT_TRUE(std::regex_match(
            line, std::regex("booksample: [0-9]{1,3}%( [0-9.]+k of 393k)?( records)?")))
            << line;
    }
    EXPECT_TRUE(rows_shown(run.screen).empty()) << run.screen;
}

// Where standard error is a pipe, however long the work: no line, though
// standard input and output are terminals.
TEST(ProgressInAPipe, NoLineFromAnyProgram) {
    temp_dir dir;
    on_terminal pass;
    pass.input = "5\n10\n20\n";
    pass.environment = shim_environment({"BOOKLEARN_REFUSE_MAPPING=1", "BOOKLEARN_SLOW=1000"});
    on_terminal reads;
    reads.program = BOOKINFO_BINARY;
    reads.environment = shim_environment({"BOOKLEARN_SLOW=300000"});
    const struct {
        on_terminal options;
        std::size_t records;
    } runs[] = {{pass, pass_records}, {reads, 4 * 65536}, {slow_sample(), 0}};
    for (const auto& each : runs) {
        write_file(dir.path / "booknewformat358.bin", random_book(each.records, 75));
        fs::remove(dir.path / "made.bin");
        on_terminal options = each.options;
        options.errors_to_pipe = true;
        const terminal_run run = run_on_terminal(dir.path, options);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << options.program << " " << run.status;
        EXPECT_EQ(run.piped, "") << options.program;
        EXPECT_EQ(run.screen, "") << options.program;
    }
}

}  // namespace
