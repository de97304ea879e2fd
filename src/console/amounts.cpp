/*
 * Scales an amount into a value and a unit index; readable_size uses it for byte counts.
 */
#include "console/amounts.h"

#include <cstdio>
#include <iterator>

in_unit in_units(double value, double step, double first_step, std::size_t units) {
    std::size_t unit = 0;
    // Stops at the last unit so the index stays valid: 1536 with step 1024 gives {1.5, 1}.
    while (value >= (unit == 0 ? first_step : step) && unit + 1 < units) {
        value /= step;
        ++unit;
    }
    return {value, unit};
}

std::string readable_size(std::int64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    const in_unit size = in_units(static_cast<double>(bytes), 1024, 1024, std::size(size_units));
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f%s", size.value, size_units[size.unit]);
    return shown;
}
