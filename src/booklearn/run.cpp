#include "booklearn/run.h"

#include <cerrno>
#include <cstring>
#include <istream>
#include <new>
#include <string>

#include "booklearn/dialogue.h"
#include "console/process_setup.h"
#include "console/program.h"

namespace {

// Out of memory, operator new calls one of these instead of throwing, as a
// throw may itself need memory that is not there. The line is written
// without allocating.
void out_of_memory_before_the_pass() {
    end_out_of_memory(
        "booklearn: out of memory; nothing was changed; free some memory, then run again\n",
        exit_book_failed);
}

void out_of_memory_in_the_pass() {
    end_out_of_memory(
        "booklearn: out of memory in the pass; records before the one in hand are updated; free "
        "memory, then run again with the same thresholds\n",
        exit_book_failed);
}

}  // namespace

void end_runs_out_of_memory_with_a_line() {
    std::set_new_handler(out_of_memory_before_the_pass);
}

namespace {

// The line for a book that open_book_file did not open. A missing book is
// the usual case, and a folder is no book: they are told in words of our
// own, as their reasons read differently on each platform (Windows refuses
// to open a folder as access denied).
run_outcome not_opened(const open_outcome& book) {
    const std::string name = book_name;
    const char* const go_to_the_book = "; run where the book is";
    switch (book.result) {
        case open_result::missing:
            return run_outcome{exit_cannot_open, "no " + name +
                                                     " here; run where the book is, or make one "
                                                     "with booksample"};
        case open_result::directory:
            return run_outcome{exit_cannot_open,
                               name + " is a directory" + nothing_changed + go_to_the_book};
        case open_result::not_regular_file:
            // No book is there, unless what failed was a check of the file.
            return run_outcome{exit_book_failed,
                               name + ": " + book.reason + nothing_changed +
                                   (book.reason == not_a_regular_file ? go_to_the_book : fix_it)};
        case open_result::opened:
        case open_result::refused:
            break;
    }
    return run_outcome{exit_cannot_open, name + ": " + book.reason + nothing_changed + fix_it};
}

}  // namespace

run_outcome run_booklearn(std::istream& in, std::ostream& out, std::FILE* in_file,
                          std::ostream* notes) {
    if (notes != nullptr) {
        // A person should not answer three questions for a book that cannot
        // be had. Only a look: the open after the answers still decides.
        const open_outcome look = open_book_file(book_name, book_access::read_write);
        if (look.result != open_result::opened) {
            return not_opened(look);
        }
    }
    const dialogue_result dialogue = ask_thresholds(in, out, notes);
    const int read_error = errno;  // of the read that ended the dialogue, if one failed
    if (dialogue.stop == input_stop::ended && in_file != nullptr && std::ferror(in_file) != 0) {
        return run_outcome{exit_no_thresholds, std::string("cannot read standard input: ") +
                                                   std::strerror(read_error) + nothing_changed};
    }
    if (dialogue.stop != input_stop::none) {
        return run_outcome{exit_no_thresholds, why_no_thresholds(dialogue)};
    }
    open_outcome book = open_book_file(book_name, book_access::read_write);
    if (book.result != open_result::opened) {
        return not_opened(book);
    }
    std::set_new_handler(out_of_memory_in_the_pass);
    catch_interruptions();
    return update_book(std::move(book.file), dialogue.limits);
}
