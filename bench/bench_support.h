// What the benchmarks share: failing loudly, running a program and taking its
// peak memory, and naming the machine the figures come from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

[[noreturn]] void fail(const std::string& what);

struct child_result {
    int status;     // the exit status, or -1 when it did not exit normally
    long peak_kib;  // peak resident memory
    double seconds;
};

// Runs argv in `dir` with `input` as standard input and its output discarded.
child_result run_child(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                       const std::string& input);

// Cores, processor model and kernel.
std::string machine();

// A fresh directory under the temp directory.
std::filesystem::path make_temp_dir(const char* prefix);
