// What the three programs share at their edges: the exit statuses they give
// alike, --help and --version, whole-number arguments, their lines on
// standard error and their text on standard output, and their end when
// memory runs out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The exit statuses of bookinfo and booksample; booklearn's 0 and 2 are
// these too, its other statuses its own.
enum program_status : int {
    exit_done = 0,
    exit_failed = 1,  // not done; one line on standard error says why
    // A wrong argument, or --help or --version could not write its text:
    // nothing was asked of a book.
    exit_wrong_usage = 2,
};

// Whether `argument` alone asks any of the programs for its usage.
bool is_help_argument(std::string_view argument);

// Whether `argument` alone asks any of the programs for its version.
bool is_version_argument(std::string_view argument);

// What `--version` prints: the program's name and the project's version, and
// a line break.
std::string version_text(std::string_view program);

// What a command line asks for other than the work: the usage, or the
// version; or it is wrong, and says why. None of them: the work.
struct command_line {
    bool help = false;
    bool version = false;
    std::string wrong;  // a usage error's line, without the program's name
};

// Answers a command line that asks for no work: prints the usage (`usage`
// makes it) or the version, or tells the usage error; the status to end
// with. Nothing when it asks for the work.
std::optional<int> answer_command_line(const char* program, const command_line& asked,
                                       std::string (*usage)());

// Writes "PROGRAM: LINE" and a line break to standard error.
void tell(const char* program, std::string_view line);

// Writes all of `text` to standard output and flushes it; false, once
// "PROGRAM: standard output: REASON" is told, when any of it did not get
// there.
bool print(const char* program, std::string_view text);

// What --help and --version end with: `text` printed, then exit_done, or
// exit_wrong_usage when it could not be.
int show(const char* program, std::string_view text);

// An argument read as a whole number: its value, or the line that says why
// it is not one.
struct number_argument {
    std::uint64_t value = 0;
    std::string error;  // empty when read
};

// `text`, the argument called `name`, as a whole number from `least` to
// `most`: decimal digits only, after one '+' or '-' where `signs` allows
// them. Else "NAME = TEXT is not a whole number" and `hint`, or
// "NAME = TEXT is out of LEAST..MOST".
number_argument read_number_argument(const char* name, std::string_view text, bool signs,
                                     std::uint64_t least, std::uint64_t most,
                                     std::string_view hint = {});

// Out of memory, for a handler of operator new: erases a progress line that
// is drawn now, lets out what standard output holds (the prompts come first
// where both streams go to one place), writes `line` (its line end
// included) to standard error and ends the process with `status`, at once.
// It allocates nothing and throws nothing, as either may need memory that
// is not there.
[[noreturn]] void end_out_of_memory(const char* line, int status);
