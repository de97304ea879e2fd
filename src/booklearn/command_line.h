// booklearn's command line: it takes no arguments but those that ask for its
// usage or its version, and its usage text.
#pragma once

#include <string>

// What the command line asks for: the run (no arguments), the usage text, the
// version, or a usage error with its line.
enum class command { run, help, version, wrong };
struct command_line {
    command what = command::run;
    std::string wrong_line;  // for `wrong`, without the program's name
};
command_line read_command_line(int argc, const char* const* argv);

// What `booklearn --help` prints, with this platform's way to give answers.
std::string booklearn_usage();
