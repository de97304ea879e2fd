// booksample RECORDS [FILE] [SEED]: writes a new synthetic book (default file
// booknewformat358.bin in the current directory). It never replaces a file.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "book.h"
#include "process_setup.h"
#include "sample_book.h"
#include "update.h"

namespace {

const char* const usage =
    "usage: booksample RECORDS [FILE] [SEED]\n"
    "Makes a new book of RECORDS records to try booklearn and bookinfo on, in\n"
    "FILE (default booknewformat358.bin in the current directory): random\n"
    "leading bytes, frequencies from 0 to 999 with small ones the most common,\n"
    "learning values 0 to 3. The same SEED (default 1) gives the same book.\n"
    "It never replaces a file, and refuses a book larger than the space free.\n"
    "Exit status: 0 made; 1 not made (one line says why; nothing is left\n"
    "behind); 2 wrong arguments.\n";

template <typename Number>
bool parses(const char* text, Number& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc{} && stop == end && *text != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit fails like any other, so the part
    // written can be removed.
    make_failed_writes_return();
    if (argc == 2 && is_help_argument(argv[1])) {
        if (std::fputs(usage, stdout) < 0 || std::fflush(stdout) != 0) {
            std::perror("booksample: standard output");
            return 1;
        }
        return 0;
    }
    std::int64_t records = 0;
    std::uint64_t seed = 1;
    if (argc < 2 || argc > 4 || !parses(argv[1], records) || records < 0 ||
        records > INT64_MAX / record_size || (argc == 4 && !parses(argv[3], seed))) {
        std::fputs("usage: booksample RECORDS [FILE] [SEED] (see booksample --help)\n", stderr);
        return 2;
    }
    const char* path = argc >= 3 ? argv[2] : book_name;
    const sample_outcome outcome = write_sample_book(path, records, seed);
    if (!outcome.written) {
        std::fprintf(stderr, "booksample: %s\n", outcome.failure.c_str());
        return 1;
    }
    return 0;
}
