#include <cstdio>
#include <iostream>
#include <string>

#include "booklearn/command_line.h"
#include "booklearn/run.h"
#include "console/process_setup.h"
#include "console/program.h"
#include "console/terminal.h"

int main(int argc, char** argv) {
    end_runs_out_of_memory_with_a_line();
    open_closed_standard_streams();
    // The prompts are not the book: a reader that has gone must not end the
    // run, and a write past a file-size limit must fail like any other.
    make_failed_writes_return();
    if (const auto status =
            answer_command_line("booklearn", read_command_line(argc, argv), booklearn_usage)) {
        return *status;
    }
    // Only a person typing is answered; piped answers keep the silence.
    const bool person = standard_input_is_terminal();
    const run_outcome outcome =
        run_booklearn(std::cin, std::cout, stdin, person ? &std::cerr : nullptr);
    const int interruption = stop_catching_interruptions();
    std::string said = outcome.failure;
    if (said.empty() && interruption != 0) {
        // Caught once the pass was over, while the book was being closed.
        said = "interrupted after the pass; every record is updated";
    }
    // The prompts first, where both streams go to one place. After an
    // interruption, only where they go through at once: a reader that is not
    // reading must not hold the process, and the prompts are not the book.
    // Ending by the signal flushes nothing.
    if (interruption == 0 || standard_output_has_room()) {
        std::cout.flush();
    }
    if (!said.empty()) {
        tell("booklearn", said);
    } else if (person && outcome.status == exit_updated && standard_error_is_terminal() &&
               terminal_columns_now() > 0) {
        // A person at the terminal is told the pass is done; a script, or
        // into a pipe or a file, is not, and a job in the background writes
        // nothing.
        std::fprintf(stderr, "booklearn: %lld records, %lld changed\n",
                     static_cast<long long>(outcome.records),
                     static_cast<long long>(outcome.changed));
    }
    if (interruption != 0) {
        end_as_interrupted(interruption);
    }
    return outcome.status;
}
