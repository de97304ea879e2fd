// The progress line on a real pseudo-terminal: booklearn's pass, bookinfo's
// reads and booksample's writing, each made to last through the fault shim's
// slow calls, so that it runs past the line's first second whatever the
// machine's speed. The line is drawn in place, then cleared, or replaced by
// the one line of a failure or an interruption; never in a pipe, from the
// background, or wider than the terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>

#include "process_posix.h"
#include "shim_support.h"

namespace {

using steady = std::chrono::steady_clock;

// Where the act of a run comes: once the first progress line has come, or
// once the program stops itself (a shim's SIGSTOP).
enum class cue { first_line, own_stop };

struct on_terminal {
    fs::path program = BOOKLEARN_BINARY;
    std::vector<std::string> arguments;
    std::string input;                // standard input, from a file
    bool output_on_terminal = false;  // else into the file .output of the run
    bool errors_to_pipe = false;      // standard error a pipe, not the terminal
    bool in_background = false;       // in a process group of its own, not the foreground one
    unsigned short columns = 80;
    std::optional<std::string> term = "xterm";     // TERM, what the terminal calls itself; or none
    bool tostop = false;                           // stty tostop
    std::vector<std::string> environment;          // extra NAME=value entries
    std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE

    // The act, with the program held still meanwhile (SIGSTOP), so that all
    // it wrote before is read first: the terminal narrowed to `narrow_to`
    // columns, or `keys` typed, their echo read before it goes on.
    cue act_at = cue::first_line;
    std::optional<unsigned short> narrow_to;
    std::string keys;
    // Or the program run as a shell's job, in the foreground; and then
    // stopped (as by Ctrl+Z) and let go on in the background (bg).
    bool as_job = false;
    bool stop_then_bg = false;
};

struct terminal_run {
    int status = -1;      // raw, from waitpid; -1 when it ran out of time
    std::string screen;   // every byte the terminal was sent
    std::string piped;    // what came through the pipe, with errors_to_pipe
    double seconds = 0;   // from the start to the end, more than the program took
    double first_at = 0;  // when the first progress line came, from the start
    bool acted = false;
    std::size_t acted_at = 0;  // the bytes of the screen before the act
    bool reaped = false;       // the program's end was seen, so status is set
    // For stop_then_bg: the bytes of the screen before the job went on in
    // the background, and whether it stopped again there.
    std::size_t background_from = std::string::npos;
    bool stopped_in_background = false;
};

// What the job shell writes to mark a point of the run on the screen; taken
// out of the screen by the test.
const std::string to_background_mark = "<background>";
const std::string stopped_again_mark = "<stopped again>";
const std::string held_mark = "<held>";

// The shell's lines, as bash writes them, when its job is stopped and sent
// to the background; the prompt waits after them.
const std::string job_stopped_lines = "\n[1]+  Stopped\n$ bg\n[1]+ job &\n$ ";

void say(int terminal, const std::string& text) {
    if (write(terminal, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(126);
    }
}

// A shell with job control, in short: runs `argv` as a job of its own in the
// foreground of `terminal`; when it stops, takes the terminal back, says so,
// and lets it go on in the background. Its exit status is the job's (128 and
// the signal for one that ended it); 125 when the job stopped again there.
int run_as_job(char** argv, int terminal) {
    // Taking the terminal back from the background must not stop the shell.
    signal(SIGTTOU, SIG_IGN);
    int go[2];
    if (pipe(go) != 0) {
        return 126;
    }
    const pid_t job = fork();
    if (job == 0) {
        char byte = 0;
        if (setpgid(0, 0) != 0 || read(go[0], &byte, 1) != 1) {
            _exit(126);
        }
        signal(SIGTTOU, SIG_DFL);
        execv(argv[0], argv);
        _exit(127);
    }
    if (job < 0 || (setpgid(job, job) != 0 && errno != EACCES) || tcsetpgrp(terminal, job) != 0 ||
        write(go[1], "x", 1) != 1) {
        return 126;
    }
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) {
        return 126;
    }
    if (WIFSTOPPED(status)) {
        if (tcsetpgrp(terminal, getpgrp()) != 0) {
            return 126;
        }
        std::string lines;
        for (const char c : job_stopped_lines) {
            lines += c == '\n' ? "\r\n" : std::string(1, c);
        }
        say(terminal, lines + to_background_mark);
        kill(-job, SIGCONT);
        if (waitpid(job, &status, WUNTRACED) != job) {
            return 126;
        }
        if (WIFSTOPPED(status)) {
            say(terminal, stopped_again_mark);
            kill(-job, SIGKILL);
            waitpid(job, &status, 0);
            return 125;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Takes the first `mark` after `from` out of `screen`; where it was, or npos.
std::size_t take_out(std::string& screen, std::size_t from, const std::string& mark) {
    const std::size_t at = screen.find(mark, from);
    if (at != std::string::npos) {
        screen.erase(at, mark.size());
    }
    return at;
}

// The act of `options` on the program `pid`, held still (stopped already at
// its own stop): first all it wrote is read, up to a mark the test writes
// to the terminal after it; then the act; then it goes on.
bool act(int terminal, pid_t pid, const on_terminal& options, terminal_run& run) {
    if (options.stop_then_bg) {
        // The job's process group is the terminal's foreground one.
        const pid_t job = tcgetpgrp(terminal);
        return job > 0 && kill(-job, SIGTSTP) == 0;
    }
    int status = 0;
    if (options.act_at == cue::own_stop) {
        // Stopped already.
    } else if (kill(pid, SIGSTOP) != 0 || waitpid(pid, &status, WUNTRACED) != pid) {
        return false;
    } else if (!WIFSTOPPED(status)) {
        // It ended before it could be held.
        run.status = status;
        run.reaped = true;
        return false;
    }
    const int other_end = open(ptsname(terminal), O_WRONLY | O_NOCTTY);
    if (other_end < 0) {
        return false;
    }
    const std::size_t from = run.screen.size();
    say(other_end, held_mark);
    close(other_end);
    if (!read_until(terminal, run.screen, from, held_mark)) {
        return false;
    }
    run.acted_at = take_out(run.screen, from, held_mark);
    if (options.narrow_to) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = *options.narrow_to;
        if (ioctl(terminal, TIOCSWINSZ, &size) != 0) {
            return false;
        }
    }
    if (!options.keys.empty()) {
        // Echoed as ^C, ^\\ and the like.
        std::string echo;
        for (const char key : options.keys) {
            echo += std::string("^") + static_cast<char>(key + '@');
        }
        say(terminal, options.keys);
        if (!read_until(terminal, run.screen, run.acted_at, echo)) {
            return false;
        }
    }
    return kill(pid, SIGCONT) == 0;
}

terminal_run run_on_terminal(const fs::path& dir, const on_terminal& options) {
    run_options program;
    program.program = options.program;
    program.arguments = options.arguments;
    program.input = options.input;
    program.environment = options.environment;
    program.file_size_limit = options.file_size_limit;
    stream_options streams;
    streams.terminal = true;
    streams.output = options.output_on_terminal ? stream_to::terminal : stream_to::file;
    streams.errors = options.errors_to_pipe ? stream_to::pipe : stream_to::terminal;
    streams.columns = options.columns;
    streams.tostop = options.tostop;
    streams.in_background = options.in_background;
    if (options.term) {
        program.environment.push_back("TERM=" + *options.term);
    } else {
        streams.unset_environment = {"TERM"};
    }
    if (options.as_job || options.stop_then_bg) {
        streams.instead_of_exec = run_as_job;
    }
    terminal_run run;
    const auto started = steady::now();
    const started_program child = start_program(dir, program, streams);
    if (child.pid < 0 || child.terminal < 0) {
        return run;
    }
    const pid_t pid = child.pid;
    const int terminal = child.terminal;
    const int errors_pipe = child.errors;

    const bool acts = options.narrow_to || !options.keys.empty() || options.stop_then_bg;
    const auto deadline = started + std::chrono::seconds(120);
    bool terminal_open = true;
    bool pipe_open = options.errors_to_pipe;
    while ((terminal_open || pipe_open) && steady::now() < deadline) {
        if (acts && !run.acted && !run.reaped && options.act_at == cue::own_stop) {
            int status = 0;
            const pid_t seen = waitpid(pid, &status, WNOHANG | WUNTRACED);
            if (seen == pid && WIFSTOPPED(status)) {
                run.acted = act(terminal, pid, options, run);
            } else if (seen == pid) {
                run.status = status;
                run.reaped = true;
            }
        }
        pollfd ready[2] = {{terminal_open ? terminal : -1, POLLIN, 0},
                           {pipe_open ? errors_pipe : -1, POLLIN, 0}};
        if (poll(ready, 2, 100) <= 0) {
            continue;
        }
        // The terminal gives EIO once the program and its children are gone.
        if (ready[0].revents != 0) {
            terminal_open = drain(terminal, run.screen);
            if (run.first_at == 0 && run.screen.find('%') != std::string::npos) {
                run.first_at = std::chrono::duration<double>(steady::now() - started).count();
                if (acts && !run.reaped && options.act_at == cue::first_line) {
                    run.acted = act(terminal, pid, options, run);
                }
            }
        }
        if (ready[1].revents != 0) {
            pipe_open = drain(errors_pipe, run.piped);
        }
    }
    close(terminal);
    if (errors_pipe >= 0) {
        close(errors_pipe);
    }
    if (!run.reaped) {
        run.status = wait_raw(pid, 10);
    }
    run.seconds = std::chrono::duration<double>(steady::now() - started).count();
    run.background_from = take_out(run.screen, 0, to_background_mark);
    run.stopped_in_background = take_out(run.screen, 0, stopped_again_mark) != std::string::npos;
    return run;
}

// How a terminal takes a narrowing: xterm cuts each row at the new width;
// tmux and many others wrap each line anew, the cursor going along with the
// character it is on.
enum class narrowing { cuts, rewraps };

// The screen a person sees: the rows, blanks at a row's end and empty rows
// at the end left out, and where the cursor is.
struct screen {
    std::vector<std::string> rows;
    std::size_t row = 0;
    std::size_t column = 0;
    std::string unknown;  // controls the model does not know, which the test refuses
};

// A terminal of `columns` columns and rows without end, as far as the
// programs use one: a byte drawn where the cursor is, the cursor going on to
// the next row after the last column (at the next byte, as terminals do); a
// carriage return, a line feed (the terminal sends "\r\n" for "\n"), erasing
// to the end of the row (CSI K) and to the end of the screen (CSI J).
// `resizes`: at which byte the terminal got how many columns.
screen screen_after(const std::string& bytes, int columns,
                    const std::vector<std::pair<std::size_t, int>>& resizes = {},
                    narrowing kind = narrowing::cuts) {
    std::size_t width = static_cast<std::size_t>(columns > 0 ? columns : 80);
    std::vector<std::string> rows(1);
    std::vector<bool> wrapped(1, false);  // the row's line goes on in the next
    std::size_t row = 0;
    std::size_t column = 0;
    bool wrap_due = false;
    screen seen;
    const auto resize = [&](std::size_t to) {
        if (kind == narrowing::cuts) {
            for (std::string& shown : rows) {
                shown.resize(std::min(shown.size(), to));
            }
            column = std::min(column, to - 1);
        } else {
            std::vector<std::string> new_rows;
            std::vector<bool> new_wrapped;
            std::size_t new_row = 0;
            std::size_t new_column = 0;
            for (std::size_t first = 0; first < rows.size();) {
                std::string line;
                std::size_t last = first;
                std::size_t cursor_at = std::string::npos;
                for (;; ++last) {
                    if (last == row) {
                        cursor_at = line.size() + column;
                    }
                    std::string part = rows[last];
                    if (wrapped[last]) {
                        part.resize(width, ' ');
                    }
                    line += part;
                    if (!wrapped[last] || last + 1 == rows.size()) {
                        break;
                    }
                }
                const std::size_t start = new_rows.size();
                for (std::size_t at = 0; at == 0 || at < line.size(); at += to) {
                    new_rows.push_back(line.substr(at, to));
                    new_wrapped.push_back(true);
                }
                new_wrapped.back() = false;
                if (cursor_at != std::string::npos) {
                    new_row = start + cursor_at / to;
                    new_column = cursor_at % to;
                    while (new_rows.size() <= new_row) {
                        new_rows.emplace_back();
                        new_wrapped.push_back(false);
                    }
                }
                first = last + 1;
            }
            rows = new_rows;
            wrapped = new_wrapped;
            row = new_row;
            column = new_column;
        }
        width = to;
        wrap_due = false;
    };
    const auto next_row = [&] {
        if (++row == rows.size()) {
            rows.emplace_back();
            wrapped.push_back(false);
        }
    };
    std::size_t next_resize = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        while (next_resize < resizes.size() && resizes[next_resize].first <= i) {
            resize(static_cast<std::size_t>(resizes[next_resize++].second));
        }
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
            wrap_due = false;
        } else if (c == '\n') {
            next_row();
            wrap_due = false;
        } else if (c == '\x1b' && i + 2 < bytes.size() && bytes[i + 1] == '[' &&
                   (bytes[i + 2] == 'K' || bytes[i + 2] == 'J')) {
            rows[row].resize(std::min(rows[row].size(), column));
            wrapped[row] = false;
            if (bytes[i + 2] == 'J') {
                rows.resize(row + 1);
                wrapped.resize(row + 1);
            }
            wrap_due = false;
            i += 2;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            seen.unknown += c;
        } else {
            if (wrap_due) {
                wrapped[row] = true;
                next_row();
                column = 0;
                wrap_due = false;
            }
            std::string& shown = rows[row];
            shown.resize(std::max(shown.size(), column + 1), ' ');
            shown[column] = c;
            if (column + 1 == width) {
                wrap_due = true;
            } else {
                ++column;
            }
        }
    }
    for (std::string& shown : rows) {
        shown.erase(shown.find_last_not_of(' ') + 1);
    }
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    seen.rows = rows;
    seen.row = row;
    seen.column = column;
    return seen;
}

// The lines of `program`'s progress as drawn, one after each carriage
// return, blanks and the erasing at the end left out.
std::vector<std::string> lines_drawn(const std::string& bytes, const std::string& program) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = bytes.find('\r', at)) != std::string::npos) {
        const std::size_t end = bytes.find_first_of("\r\n\x1b", at + 1);
        std::string line = bytes.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        line.erase(line.find_last_not_of(' ') + 1);
        if (line.starts_with(program + ": ") && line.find('%') != std::string::npos) {
            lines.push_back(line);
        }
        at += 1;
    }
    return lines;
}

// `text` as a terminal gets it: each line starting at the row's start.
std::string as_terminal_gets(const std::string& text) {
    std::string bytes;
    for (const char c : text) {
        bytes += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return bytes;
}

// The rows of `text` written to a terminal of `columns` columns.
std::vector<std::string> rows_of(const std::string& text, int columns = 80) {
    return screen_after(as_terminal_gets(text), columns).rows;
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

// The screen shows `rows` and nothing else, the cursor at the start of the
// row after them: where the run started, when there are none.
void expect_shows(const screen& shown, const std::vector<std::string>& rows,
                  const std::string& bytes) {
    EXPECT_EQ(shown.rows, rows) << bytes;
    EXPECT_EQ(shown.row, rows.size()) << bytes;
    EXPECT_EQ(shown.column, 0u) << bytes;
    EXPECT_EQ(shown.unknown, "") << bytes;
}

void expect_shows(const std::string& bytes, const std::vector<std::string>& rows) {
    expect_shows(screen_after(bytes, 80), rows, bytes);
}

// Nothing of the progress line is on the screen when `line` starts: a line
// shorter than the progress line would leave its end showing.
void expect_erased_before(const std::string& bytes, const std::string& line) {
    const std::size_t at = bytes.find(line);
    ASSERT_NE(at, std::string::npos) << bytes;
    expect_shows(screen_after(bytes.substr(0, at), 80), {}, bytes);
}

// The rows of the screen as one text, each row's line as one: the rows a
// line was wrapped onto joined again.
std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += row;
    }
    return text;
}

// Twelve blocks of the positioned path.
constexpr std::size_t pass_records = 12 * block_records;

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
    // What a run with no terminal and no wait says on standard error: one
    // line, as rows.
    std::vector<std::string> said_without_terminal(const std::string& setting) {
        temp_dir elsewhere;
        write_file(elsewhere.path / "booknewformat358.bin", before);
        run_options plain;
        plain.input = options.input;
        plain.environment = shim_environment({"BOOKLEARN_REFUSE_MAPPING=1", setting});
        const std::string errors = run_program(elsewhere.path, plain).errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        return rows_of(errors);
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
    expect_shows(run.screen, {});
}

TEST_F(pass_progress, AFailureLineTakesItsPlace) {
    slow_calls();
    const std::string fault = "BOOKLEARN_FAULT=pread 9 broken";
    options.environment.push_back(fault);
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "booklearn").size(), 1u);
    expect_shows(run.screen, said_without_terminal(fault));
}

TEST_F(pass_progress, AnInterruptionLineTakesItsPlace) {
    slow_calls();
    const std::string interrupt = "BOOKLEARN_RAISE=pread 9 " + std::to_string(SIGINT);
    options.environment.push_back(interrupt);
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "booklearn").size(), 1u);
    expect_shows(run.screen, said_without_terminal(interrupt));
}

// Out of memory once the line shows: the line goes before the one that
// says so. The malloc after the eighth read fails, and the ninth read
// fails, which needs memory for its reason.
TEST_F(pass_progress, AnOutOfMemoryLineTakesItsPlace) {
    if (const char* blocker = no_memory_blocker()) {
        GTEST_SKIP() << blocker;
    }
    slow_calls();
    options.environment.push_back("BOOKLEARN_NO_MEMORY_AFTER=8");
    options.environment.push_back("BOOKLEARN_FAULT=pread 9 broken");
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "booklearn").size(), 1u);
    expect_erased_before(run.screen, "booklearn: out of memory");
    expect_shows(run.screen,
                 rows_of("booklearn: out of memory in the pass; records before the one in hand "
                         "are updated; free memory, then run again with the same thresholds\n"));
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

// Stopped once its line shows (Ctrl+Z), then sent to the background (bg):
// the line goes before the stop, so that the shell's lines start on a
// clear row, and from the background it writes nothing, not even the
// clearing at the end, which would blank the shell's prompt. With stty
// tostop, such a write would stop the job with its book open.
TEST_F(pass_progress, MovedToTheBackgroundItWritesNothingThere) {
    slow_calls();
    options.stop_then_bg = true;
    for (const bool tostop : {false, true}) {
        write_file(dir.path / "booknewformat358.bin", before);
        options.tostop = tostop;
        const terminal_run run = run_on_terminal(dir.path, options);
        EXPECT_FALSE(run.stopped_in_background) << tostop;
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << tostop << " " << run.status;
        EXPECT_TRUE(read_file(dir.path / "booknewformat358.bin") ==
                    updated_book(before, 5, 10, 20));
        ASSERT_TRUE(run.acted) << run.screen;
        ASSERT_NE(run.background_from, std::string::npos) << run.screen;
        EXPECT_EQ(run.screen.substr(run.background_from), "") << tostop;
        EXPECT_GE(lines_drawn(run.screen, "booklearn").size(), 1u);
        const screen shown = screen_after(run.screen, 80);
        EXPECT_EQ(shown.rows,
                  (std::vector<std::string>{"", "[1]+  Stopped", "$ bg", "[1]+ job &", "$"}))
            << run.screen;
        EXPECT_EQ(shown.row, 4u);
        EXPECT_EQ(shown.column, 2u);
    }
}

// Sent to the background between its look at the terminal and its write
// (by the shim, at the first line's second look): the write then goes
// through, but never stops the job, though stty tostop is set; and nothing
// more comes from there.
TEST_F(pass_progress, AWriteNeverStopsIt) {
    slow_calls();
    options.as_job = true;
    options.tostop = true;
    options.environment.push_back("BOOKLEARN_BACKGROUND_AT_LOOK=2");
    const terminal_run run = run_on_terminal(dir.path, options);
    EXPECT_FALSE(run.stopped_in_background);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_TRUE(read_file(dir.path / "booknewformat358.bin") == updated_book(before, 5, 10, 20));
    EXPECT_EQ(lines_drawn(run.screen, "booklearn").size(), 1u) << run.screen;
    EXPECT_EQ(run.screen.find('\r', run.screen.find('%')), run.screen.size() - 1) << run.screen;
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
        expect_shows(run.screen, {});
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
    expect_shows(run.screen, rows_of(report.output));
}

// An interruption it does not catch erases the line before it ends it.
TEST_F(bookinfo_progress, AnInterruptionErasesTheLine) {
    options.environment.push_back("BOOKLEARN_RAISE=pread 6 " + std::to_string(SIGINT));
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "bookinfo").size(), 1u);
    expect_shows(run.screen, {});
}

TEST_F(bookinfo_progress, OutOfMemoryLineTakesItsPlace) {
    if (const char* blocker = no_memory_blocker()) {
        GTEST_SKIP() << blocker;
    }
    options.environment.push_back("BOOKLEARN_NO_MEMORY_AFTER=6");
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    EXPECT_GE(lines_drawn(run.screen, "bookinfo").size(), 1u);
    expect_erased_before(run.screen, "bookinfo: not enough memory");
    expect_shows(run.screen,
                 {"bookinfo: not enough memory; close other programs or allow it more"});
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
    expect_shows(run.screen, {});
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
    const std::string failure = run_program(dir.path, plain).errors;
    ASSERT_EQ(std::count(failure.begin(), failure.end(), '\n'), 1) << failure;
    expect_shows(run.screen, rows_of(failure));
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
    expect_shows(run.screen, {});
}

// The three programs, each once its line shows, for the tests that do the
// same to each: how each is started, and what it leaves on the screen at
// its end when nothing goes wrong.
struct each_program {
    const char* name;
    on_terminal options;
    std::size_t records;  // of the book it is given
};

std::vector<each_program> each_program_slowed() {
    on_terminal pass;
    pass.input = "5\n10\n20\n";
    pass.environment = shim_environment({"BOOKLEARN_REFUSE_MAPPING=1", "BOOKLEARN_SLOW=100000"});
    on_terminal reads;
    reads.program = BOOKINFO_BINARY;
    reads.environment = shim_environment({"BOOKLEARN_SLOW=300000"});
    return {{"booklearn", pass, pass_records},
            {"bookinfo", reads, 4 * 65536},
            {"booksample", slow_sample(), 0}};
}

// Narrowed from 60 to 30 columns while a line of more than 30 shows: the
// line drawn after fits the new width, and at the end nothing of any line
// is left and the cursor is where it started, whether the terminal cut the
// line's row or wrapped the line onto two.
TEST(ProgressOnTerminal, NarrowedWhileTheLineShows) {
    temp_dir dir;
    for (const each_program& each : each_program_slowed()) {
        write_file(dir.path / "booknewformat358.bin", random_book(each.records, 77));
        fs::remove(dir.path / "made.bin");
        on_terminal options = each.options;
        options.columns = 60;
        options.narrow_to = 30;
        const terminal_run run = run_on_terminal(dir.path, options);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << each.name << " " << run.status;
        ASSERT_TRUE(run.acted) << each.name;
        const screen at_act = screen_after(run.screen.substr(0, run.acted_at), 60);
        ASSERT_EQ(at_act.rows.size(), 1u) << each.name;
        EXPECT_GT(at_act.rows[0].size(), 30u) << each.name << " " << at_act.rows[0];
        const std::vector<std::string> after =
            lines_drawn(run.screen.substr(run.acted_at), each.name);
        ASSERT_GE(after.size(), 1u) << each.name;
        for (const std::string& line : after) {
            EXPECT_LE(line.size(), 29u) << each.name << " " << line;
        }
        // The first draw after leaves one row, its own, whatever the
        // terminal did with the line before.
        const std::size_t start = run.screen.find(std::string("\r") + each.name, run.acted_at);
        const std::size_t drawn = run.screen.find('\r', start + 1);
        ASSERT_NE(drawn, std::string::npos) << each.name;
        for (const narrowing kind : {narrowing::cuts, narrowing::rewraps}) {
            const screen then =
                screen_after(run.screen.substr(0, drawn + 1), 60, {{run.acted_at, 30}}, kind);
            EXPECT_EQ(then.rows, std::vector<std::string>{after[0]}) << each.name;
        }
        for (const narrowing kind : {narrowing::cuts, narrowing::rewraps}) {
            expect_shows(screen_after(run.screen, 60, {{run.acted_at, 30}}, kind), {}, run.screen);
        }
    }
}

// A terminal that calls itself dumb, or says nothing of itself, gets no
// controls: blanks, only up to the width it has now, so that a terminal
// narrowed meanwhile, which cuts the line's row, is left clear and its
// cursor on that row; clear but for the row's last column, which blanks
// never reach, as on some terminals they would wrap there.
TEST(ProgressOnTerminal, ADumbTerminalGetsBlanksOnly) {
    temp_dir dir;
    const each_program pass = each_program_slowed()[0];
    const struct {
        std::optional<std::string> term;
        bool narrowed;
    } cases[] = {{"dumb", false}, {"dumb", true}, {std::nullopt, false}};
    for (const auto& c : cases) {
        write_file(dir.path / "booknewformat358.bin", random_book(pass.records, 79));
        on_terminal options = pass.options;
        options.term = c.term;
        options.columns = 60;
        if (c.narrowed) {
            options.narrow_to = 30;
        }
        const std::string name = c.term.value_or("no TERM");
        const terminal_run run = run_on_terminal(dir.path, options);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << name;
        EXPECT_GE(lines_drawn(run.screen, "booklearn").size(), 2u) << run.screen;
        EXPECT_EQ(run.screen.find('\x1b'), std::string::npos) << name << ": " << run.screen;
        if (!c.narrowed) {
            expect_shows(screen_after(run.screen, 60), {}, run.screen);
            continue;
        }
        ASSERT_TRUE(run.acted);
        screen shown = screen_after(run.screen, 60, {{run.acted_at, 30}});
        for (std::string& row : shown.rows) {
            row.resize(std::min<std::size_t>(row.size(), 29));
            row.erase(row.find_last_not_of(' ') + 1);
        }
        EXPECT_LE(shown.rows.size(), 1u) << run.screen;
        shown.rows.erase(std::remove(shown.rows.begin(), shown.rows.end(), ""), shown.rows.end());
        expect_shows(shown, {}, run.screen);
    }
}

// Narrowed after the last draw, just before the line is cleared (booksample
// held still by a stop of its own as it names the book): the clearing
// itself fits the new width, with controls or without.
TEST(ProgressOnTerminal, NarrowedJustBeforeTheLineIsCleared) {
    temp_dir dir;
    for (const std::string term : {"xterm", "dumb"}) {
        fs::remove(dir.path / "made.bin");
        on_terminal options = slow_sample();
        options.environment.front() += " " NO_TMPFILE_SHIM;
        options.environment.push_back("NO_TMPFILE_SHIM_STOP_AT_RENAME=1");
        options.term = term;
        options.columns = 60;
        options.act_at = cue::own_stop;
        options.narrow_to = 30;
        const terminal_run run = run_on_terminal(dir.path, options);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << term;
        ASSERT_TRUE(run.acted) << term;
        EXPECT_EQ(fs::file_size(dir.path / "made.bin"), 6u * 65536 * 20);
        const screen at_act = screen_after(run.screen.substr(0, run.acted_at), 60);
        ASSERT_EQ(at_act.rows.size(), 1u) << term << ": " << run.screen;
        EXPECT_GT(at_act.rows[0].size(), 30u) << term << " " << at_act.rows[0];
        EXPECT_EQ(run.screen.find('%', run.acted_at), std::string::npos) << term;
        if (term == "xterm") {
            for (const narrowing kind : {narrowing::cuts, narrowing::rewraps}) {
                expect_shows(screen_after(run.screen, 60, {{run.acted_at, 30}}, kind), {},
                             run.screen);
            }
            continue;
        }
        // All but the last column, as above.
        screen shown = screen_after(run.screen, 60, {{run.acted_at, 30}});
        ASSERT_LE(shown.rows.size(), 1u) << run.screen;
        if (!shown.rows.empty() && shown.rows[0].find_first_not_of(' ') == 29) {
            shown.rows.clear();
        }
        expect_shows(shown, {}, run.screen);
    }
}

// A key that interrupts, typed while the line shows: the terminal echoes it
// where the cursor waits (^C), and the line that follows starts at the
// row's start with nothing of the echo or the progress line left; where no
// line follows, nothing at all is. Ctrl+\ ends bookinfo the same way.
TEST(ProgressOnTerminal, AnInterruptingKeyLeavesNoEcho) {
    temp_dir dir;
    const struct {
        std::size_t program;  // in each_program_slowed
        const char* keys;
        int signal_number;
        const char* line;  // a regular expression
    } cases[] = {
        {0, "\x03", SIGINT,
         "booklearn: interrupted; [0-9]+ of 154824 records updated; run again with the same "
         "thresholds"},
        {1, "\x03", SIGINT, ""},
        {1, "\x1c", SIGQUIT, ""},
        {2, "\x03", SIGINT, "booksample: interrupted; nothing was made"},
    };
    for (const auto& c : cases) {
        const each_program each = each_program_slowed()[c.program];
        write_file(dir.path / "booknewformat358.bin", random_book(each.records, 81));
        fs::remove(dir.path / "made.bin");
        on_terminal options = each.options;
        options.keys = c.keys;
        const terminal_run run = run_on_terminal(dir.path, options);
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal_number)
            << each.name << " " << run.status;
        ASSERT_TRUE(run.acted) << each.name;
        EXPECT_GE(lines_drawn(run.screen, each.name).size(), 1u) << each.name;
        const screen shown = screen_after(run.screen, 80);
        const std::string said = joined(shown.rows);
        EXPECT_TRUE(std::regex_match(said, std::regex(c.line))) << each.name << ": " << said;
        expect_shows(shown, said.empty() ? std::vector<std::string>{} : rows_of(said + "\n"),
                     run.screen);
    }
}

// Interrupted before any line was drawn (none fits 10 columns): the echo
// of the key goes too, before booksample's line.
TEST(ProgressOnTerminal, AnInterruptingKeyLeavesNoEchoWithoutALine) {
    temp_dir dir;
    on_terminal options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = {"200000", "made.bin"};
    options.columns = 10;
    // Held still, by a stop of its own, before it writes its second block.
    options.environment = {"LD_PRELOAD=" NO_TMPFILE_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                           "NO_TMPFILE_SHIM_TMPFILE=allowed", "NO_TMPFILE_SHIM_STOP_AT_WRITE=2"};
    options.act_at = cue::own_stop;
    options.keys = "\x03";
    const terminal_run run = run_on_terminal(dir.path, options);
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    ASSERT_TRUE(run.acted);
    EXPECT_EQ(run.screen.find('%'), std::string::npos) << run.screen;
    expect_shows(screen_after(run.screen, 10),
                 rows_of("booksample: interrupted; nothing was made\n", 10), run.screen);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
}

// Where standard error is a pipe, however long the work: no line, though
// the run has a controlling terminal.
TEST(ProgressInAPipe, NoLineFromAnyProgram) {
    temp_dir dir;
    for (const each_program& each : each_program_slowed()) {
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
