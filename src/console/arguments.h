// The arguments the three programs share: asking for the usage, or the version.
#pragma once

#include <string>
#include <string_view>

// Whether `argument` alone asks any of the programs for its usage.
bool is_help_argument(std::string_view argument);

// Whether `argument` alone asks any of the programs for its version.
bool is_version_argument(std::string_view argument);

// What `--version` prints: the program's name and the project's version, and
// a line break.
std::string version_text(std::string_view program);
