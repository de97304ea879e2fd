#include <iostream>

#include "update.h"

// Arguments are ignored: the book's name is fixed and the thresholds are
// asked anew on every run.
int main() {
    // The prompts are not the book: a reader that has gone must not end the
    // run, and a write past a file-size limit must fail like any other.
    make_failed_writes_return();
    return run_booklearn(std::cin, std::cout);
}
