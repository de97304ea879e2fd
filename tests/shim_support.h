// What the tests through the fault shim share: the environment that preloads
// it, and the book a pass leaves when it stops part way.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

// The shim preloaded, with `settings` (NAME=value) for it.
inline std::vector<std::string> shim_environment(std::vector<std::string> settings) {
    settings.insert(settings.begin(), {"LD_PRELOAD=" BOOKLEARN_FAULT_SHIM,
                                       "ASAN_OPTIONS=verify_asan_link_order=0:handle_sigbus=0"});
    return settings;
}

// The records before `prefix` as `after_pass` has them, the rest of the book
// as it was.
inline std::string updated_before(const std::string& before, const std::string& after_pass,
                                  std::size_t prefix) {
    return after_pass.substr(0, prefix * 20) + before.substr(prefix * 20);
}
