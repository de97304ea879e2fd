// Synthetic books, for trying the programs, the demo and the benchmark.
#pragma once

#include <cstdint>
#include <string>

struct sample_outcome {
    bool written = false;
    std::string failure;  // one line, without the program's name, when not written
};

// Writes a new book of `records` records to `path`: random leading bytes,
// frequencies spread from 0 to 999 with small ones the most common, prior
// learning values 0 to 3. The same seed gives the same book. It only
// creates: nothing is written when anything is at `path` already (a
// dangling link too), or when the book would not fit in the space free
// there. Until the book is whole, nothing is at `path`, and a book it cannot
// finish leaves nothing behind. An interruption caught meanwhile (see
// process_setup.h) stops it: then nothing is left, and the failure says it
// was interrupted.
sample_outcome write_sample_book(const char* path, std::int64_t records, std::uint64_t seed);

// For a process that must end at once while write_sample_book runs (out of
// memory): removes all of the book made so far, allocating nothing.
void discard_unfinished_book();
