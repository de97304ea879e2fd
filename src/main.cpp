#include <cstdio>
#include <iostream>
#include <string>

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
    const int interruption = stop_catching_interruptions();
    std::string said = outcome.failure;
    if (said.empty() && interruption != 0) {
        // Caught once the pass was over, while the book was being closed.
        said = "interrupted after the pass: every record is updated";
    }
    // The prompts first, where both streams go to one place; and before an
    // interruption ends the process, which flushes nothing.
    std::cout.flush();
    if (!said.empty()) {
        std::fprintf(stderr, "booklearn: %s\n", said.c_str());
    }
    if (interruption != 0) {
        end_as_interrupted(interruption);
    }
    return outcome.status;
}
