/*
 * Handles what the programs share at their edges. answer_command_line takes help first, then
 * version, then a usage error, printing through show, which relies on print, which reports its own
 * failure through tell. read_number_argument checks the digits by hand with an overflow guard, and
 * end_out_of_memory ends the process without allocating.
 */
#include "console/program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "console/process_setup.h"

bool is_help_argument(std::string_view argument) {
    return argument == "-h" || argument == "--help" || argument == "/?" || argument == "-?";
}

bool is_version_argument(std::string_view argument) {
    return argument == "--version";
}

std::string version_text(std::string_view program) {
    return std::string(program) + " " + BOOKLEARN_VERSION + "\n";
}

std::optional<int> answer_command_line(const char* program, const command_line& asked,
                                       std::string (*usage)()) {
    if (asked.help) {
        return show(program, usage());
    }
    if (asked.version) {
        return show(program, version_text(program));
    }
    if (!asked.wrong.empty()) {
        tell(program, asked.wrong);
        return exit_wrong_usage;
    }
    return std::nullopt;
}

void tell(const char* program, std::string_view line) {
    std::fprintf(stderr, "%s: %.*s\n", program, static_cast<int>(line.size()), line.data());
}

bool print(const char* program, std::string_view text) {
    // Cleared first, so a failure that sets no errno is told as "write error" rather than with a
    // stale reason.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (written && std::fflush(stdout) == 0) {
        return true;
    }
    tell(program,
         std::string("standard output: ") + (errno != 0 ? std::strerror(errno) : "write error"));
    return false;
}

int show(const char* program, std::string_view text) {
    return print(program, text) ? exit_done : exit_wrong_usage;
}

number_argument read_number_argument(const char* name, std::string_view text, bool signs,
                                     std::uint64_t least, std::uint64_t most,
                                     std::string_view hint) {
    const std::string shown = std::string(name) + " = " + std::string(text);
    std::string_view digits = text;
    // With signs allowed, "-0" reads as 0, while any other negative number is reported out of
    // range below.
    const bool negative = signs && digits.starts_with('-');
    if (signs && (negative || digits.starts_with('+'))) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return {0, shown + " is not a whole number" + std::string(hint)};
    }
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    bool beyond = false;  // more than any std::uint64_t
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying whether value * 10 + digit fits; once beyond, value sticks at
        // the maximum, so no step wraps.
        beyond = beyond || value > (largest - digit) / 10;
        value = beyond ? largest : value * 10 + digit;
    }
    if (beyond || (negative && value > 0) || value < least || value > most) {
        return {0, shown + " is out of " + std::to_string(least) + ".." + std::to_string(most)};
    }
    return {value, {}};
}

void end_out_of_memory(const char* line, int status) {
    // Order matters: the progress line goes before anything is written, and standard output is
    // flushed before the message so the two keep their order; _Exit then skips exit handlers and
    // destructors, which might allocate.
    erase_noted_line();
    std::fflush(stdout);
    std::fputs(line, stderr);
    std::fflush(stderr);
    std::_Exit(status);
}
