// booklearn's command line: it takes no arguments but those that ask for its
// usage or its version, and its usage text.
#pragma once

#include <string>

#include "console/program.h"

// What the command line asks for: the run (no arguments), the usage text, the
// version, or else a usage error.
command_line read_command_line(int argc, const char* const* argv);

// What `booklearn --help` prints, with this platform's way to give answers.
std::string booklearn_usage();
