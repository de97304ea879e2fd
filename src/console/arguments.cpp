/*
 * Matches the help and version arguments exactly, case included, and builds the version line as
 * name, blank, BOOKLEARN_VERSION, line break.
 */
#include "console/arguments.h"

bool is_help_argument(std::string_view argument) {
    return argument == "-h" || argument == "--help" || argument == "/?" || argument == "-?";
}

bool is_version_argument(std::string_view argument) {
    return argument == "--version";
}

std::string version_text(std::string_view program) {
    return std::string(program) + " " + BOOKLEARN_VERSION + "\n";
}
