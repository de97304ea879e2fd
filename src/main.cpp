#include <cstdio>
#include <iostream>

#include "process_setup.h"
#include "update.h"

int main(int argc, char** argv) {
    open_closed_standard_streams();
    // The prompts are not the book: a reader that has gone must not end the
    // run, and a write past a file-size limit must fail like any other.
    make_failed_writes_return();
    const command_line line = read_command_line(argc, argv);
    if (line.what == command::help) {
        if (std::fputs(booklearn_usage, stdout) < 0 || std::fflush(stdout) != 0) {
            std::perror("booklearn: standard output");
            return exit_no_thresholds;
        }
        return exit_updated;
    }
    if (line.what == command::wrong) {
        std::fprintf(stderr, "booklearn: %s\n", line.wrong_line.c_str());
        return exit_no_thresholds;
    }
    const run_outcome outcome = run_booklearn(std::cin, std::cout);
    if (!outcome.failure.empty()) {
        // The prompts first, where both streams go to one place.
        std::cout.flush();
        std::fprintf(stderr, "booklearn: %s\n", outcome.failure.c_str());
    }
    return outcome.status;
}
