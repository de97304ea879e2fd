// The pass's design through mapped views, and the variants of it that were
// tried, each as a loop of its own with no checks, so that pass_bench can
// time them side by side and show why the pass is built as it is. They
// grade with the pass's rule and store what the pass stores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct pass_design {
    std::string name;
    std::int64_t window = std::int64_t{2} << 20;  // bytes mapped at a time; 0: the whole book
    bool one_mapping = false;       // read through the mapping stored into, its changed stretches
                                    // made writable in place; else a second mapping for reading
    bool huge_pages = true;         // MADV_HUGEPAGE on each window
    bool next_window_asked = true;  // POSIX_FADV_WILLNEED on the next window as one is mapped
    bool values_first = false;      // a chunk's values all worked out into an array, then stored;
                                    // else its pages read up to their first change, and each value
                                    // worked out as it is stored
};

// The pass's own design first, then one change each.
std::vector<pass_design> pass_designs();

// One pass over the book at `path` (20-byte records, little-endian) as
// `design` has it, with thresholds 5, 10 and 20; the bench ends when a call
// fails.
void run_design(const pass_design& design, const std::filesystem::path& path);

// The bytes `design` maps at once over a book of `size` bytes.
std::int64_t mapped_at_once(const pass_design& design, std::int64_t size);
