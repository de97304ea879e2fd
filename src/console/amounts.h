// Amounts for a person: counts and sizes in the unit that reads at a glance,
// for the progress line and the programs' lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The units of a count, each 1000 times the one before; of a size, each 1024
// times the one before, after a blank.
inline constexpr const char* count_units[] = {"", "k", "M", "G", "T", "P", "E"};
inline constexpr const char* size_units[] = {" bytes", " KiB", " MiB", " GiB",
                                             " TiB",   " PiB", " EiB"};

struct in_unit {
    double value = 0;
    std::size_t unit = 0;  // its index in the units
};

// `value` in the largest of `units` units that leaves it at least 1, each
// unit `step` times the one before; the first unit up to `first_step`.
in_unit in_units(double value, double step, double first_step, std::size_t units);

// `bytes` for a person, in one unit, rounded to a tenth: "1.9 GiB", or
// "512 bytes", "1 byte".
std::string readable_size(std::int64_t bytes);
