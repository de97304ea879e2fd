// booksample RECORDS [FILE [SEED]]: writes a new synthetic book (default file
// booknewformat358.bin in the current directory). It never replaces a file.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "book/book.h"
#include "booksample/sample_book.h"
#include "console/process_setup.h"
#include "console/program.h"

namespace {

const char* const usage =
    "usage: booksample RECORDS [FILE [SEED]]\n"
    "Makes a new book of RECORDS records to try booklearn and bookinfo on, in\n"
    "FILE (default booknewformat358.bin in the current directory): random\n"
    "leading bytes, frequencies from 0 to 999 with small ones the most common,\n"
    "learning values 0 to 3. The same SEED (default 1) gives the same book.\n"
    "It never replaces a file, and refuses a book larger than the space free.\n"
    "FILE gets its name only when the book is whole: a run that fails or is\n"
    "stopped leaves nothing there. A FILE beginning with - is written ./-name.\n"
    "Options: -h, --help, -? this text; --version the version.\n"
    "A run interrupted says so in one line, then ends as interrupted.\n"
    "Exit status: 0 made; 1 not made (one line says why); 2 wrong arguments,\n"
    "or --help or --version could not write its text.\n";

struct arguments {
    std::int64_t records = 0;
    std::uint64_t seed = 1;
    const char* path = book_name;
    command_line asked;
};

bool is_option(std::string_view argument) {
    return argument.size() > 1 && argument[0] == '-';
}

bool is_negative_number(std::string_view argument) {
    return is_option(argument) &&
           argument.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// A whole number in digits only, from 0 to `most`; a sign is no digit. The
// error names the rule the text breaks.
std::string read_number(const char* name, std::string_view text, std::uint64_t most,
                        std::uint64_t& value) {
    const number_argument read =
        read_number_argument(name, text, false, 0, most, " (digits only, such as 1000000)");
    value = read.value;
    return read.error;
}

arguments read_arguments(int argc, char** argv) {
    arguments read;
    const std::vector<std::string_view> given(argv + 1, argv + argc);
    for (const std::string_view argument : given) {
        read.asked.help = read.asked.help || is_help_argument(argument);
        read.asked.version = read.asked.version || is_version_argument(argument);
    }
    if (read.asked.help || read.asked.version) {
        return read;
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        // A negative number where a number goes is a wrong number, not an option.
        const bool number_place = i == 0 || i == 2;
        if (is_option(given[i]) && !(number_place && is_negative_number(given[i]))) {
            read.asked.wrong =
                "unknown option " + std::string(given[i]) +
                (i == 1 ? " (a file of that name is written ./" + std::string(given[i]) + ")"
                        : " (see booksample --help)");
            return read;
        }
    }
    if (given.empty()) {
        read.asked.wrong =
            "RECORDS is missing: booksample RECORDS [FILE [SEED]] (see booksample --help)";
        return read;
    }
    if (given.size() > 3) {
        read.asked.wrong = "too many arguments, from " + std::string(given[3]) +
                           " on: booksample RECORDS [FILE [SEED]]";
        return read;
    }
    std::uint64_t records = 0;
    read.asked.wrong = read_number("RECORDS", given[0], INT64_MAX / record_size, records);
    read.records = static_cast<std::int64_t>(records);
    if (read.asked.wrong.empty() && given.size() >= 2) {
        read.path = argv[2];
        if (given[1].empty()) {
            read.asked.wrong =
                "FILE is empty: give a file name, or leave it out for " + std::string(book_name);
        }
    }
    if (read.asked.wrong.empty() && given.size() == 3) {
        read.asked.wrong = read_number("SEED", given[2], UINT64_MAX, read.seed);
    }
    return read;
}

// Out of memory, operator new calls this instead of throwing, as a throw may
// itself need memory that is not there: the book goes, and one line says so.
void out_of_memory() {
    discard_unfinished_book();
    end_out_of_memory(
        "booksample: out of memory; nothing was made; close other programs or allow it more\n",
        exit_failed);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    // A write past a file-size limit fails like any other, so the book is
    // left unnamed and goes.
    make_failed_writes_return();
    const arguments given = read_arguments(argc, argv);
    if (const auto status =
            answer_command_line("booksample", given.asked, [] { return std::string(usage); })) {
        return *status;
    }
    // Held while the book is made, so that a stopped run leaves nothing and
    // says so before it ends as interrupted.
    catch_interruptions();
    const sample_outcome outcome = write_sample_book(given.path, given.records, given.seed);
    const int interruption = stop_catching_interruptions();
    if (!outcome.written) {
        tell("booksample", outcome.failure);
    } else if (interruption != 0) {
        tell("booksample", "interrupted after the book was made; it is whole");
    }
    if (interruption != 0) {
        end_as_interrupted(interruption);
    }
    return outcome.written ? exit_done : exit_failed;
}
