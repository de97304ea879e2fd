// What the tests through the fault shim share: the environment that preloads
// it, the book a pass leaves when it stops part way, and random points of a
// pass to stop it at.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

// Why the shim's failing allocations (BOOKLEARN_NO_MEMORY_AFTER) cannot be
// had here, or nullptr when they can.
inline const char* no_memory_blocker() {
    return built_with_address_sanitizer
               ? "AddressSanitizer's allocator, built into the program, takes no preloaded one"
               : nullptr;
}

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

// How many whole records at the front of `book` are as `after_pass` has them.
inline std::size_t updated_prefix(const std::string& book, const std::string& after_pass) {
    std::size_t prefix = 0;
    while ((prefix + 1) * 20 <= std::min(book.size(), after_pass.size()) &&
           book.compare(prefix * 20, 20, after_pass, prefix * 20, 20) == 0) {
        ++prefix;
    }
    return prefix;
}

// A generator for the random points of a test: seeded from
// BOOKLEARN_TEST_SEED when it is set, else afresh; the seed is printed, so a
// failure can be run again with it.
inline std::mt19937 seeded_random(const char* test) {
    const char* given = std::getenv("BOOKLEARN_TEST_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : std::random_device{}();
    std::cout << test << ": BOOKLEARN_TEST_SEED=" << seed << "\n";
    return std::mt19937(seed);
}

// The calls a whole pass made on the book, by the name the shim gives them
// (open, mmap, pread, pwrite, close), as the shim wrote them to `counts`.
inline std::map<std::string, long> calls_made(const fs::path& counts) {
    std::map<std::string, long> made;
    std::ifstream in(counts);
    std::string op;
    long count = 0;
    while (in >> op >> count) {
        made[op] = count;
    }
    return made;
}

// The lines of the shim's write log (BOOKLEARN_WRITE_LOG), one a positioned
// write: its offset and its bytes in hex.
inline std::vector<std::string> logged_writes(const fs::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
