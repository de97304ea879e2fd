/*
 * Reads booklearn's command line and builds its usage text. No arguments means the run itself. A
 * single help or version argument sets that flag, and anything else becomes a usage error message.
 * The usage text joins fixed lines with the shared pieces answers_given_ahead and
 * cannot_open_cases.
 */
#include "booklearn/command_line.h"

#include "book/book.h"
#include "booklearn/usage_words.h"

command_line read_command_line(int argc, const char* const* argv) {
    // No arguments: the default-built command_line stands for the run itself.
    if (argc <= 1) {
        return {};
    }
    command_line asked;
    // Help and version count only as the sole argument, so "--help --version" or "--help x" falls
    // to the error below.
    asked.help = argc == 2 && is_help_argument(argv[1]);
    asked.version = argc == 2 && is_version_argument(argv[1]);
    // Any other argument is refused, because the book is always book_name in the current
    // directory.
    if (!asked.help && !asked.version) {
        asked.wrong = std::string("takes no arguments; run it where ") + book_name +
                      " is (see booklearn --help)";
    }
    return asked;
}

std::string booklearn_usage() {
    // The first literal is wrapped in std::string so that + can join it to the shared pieces and
    // the literals after them.
    return std::string(
               "usage: booklearn\n"
               "Gives every record of the book booknewformat358.bin in the current directory\n"
               "the learning value 0, 1, 2 or 3 that its frequency earns, in place. The book\n"
               "is always that file in the current directory; no argument changes it.\n"
               "\n"
               "It asks for three thresholds, the least frequency for learning value 1, 2\n"
               "and 3. Answer each with a whole number on a line of its own, greater than 0\n"
               "for the first and greater than the answer before for the next two. An\n"
               "answer counts as the whole number it starts with (5.7 as 5, a number past\n"
               "2147483647 as 2147483647); one that is not greater is dropped, silently\n"
               "when the answers are piped in, with a line that says why when typed.\n") +
           answers_given_ahead +
           "\n"
           "Exit status:\n"
           "  0  every record was updated\n"
           "  1  the book cannot be opened for reading and writing, as when it is\n" +
           cannot_open_cases +
           "  2  the input ended before three thresholds, cannot be read or is not\n"
           "     text, or leaves no answer above 2147483647, or an argument was\n"
           "     given (the book was not opened); or --help or --version could not\n"
           "     write its text\n"
           "  3  the book is a device, a FIFO, a socket or a kernel file (nothing was\n"
           "     changed), or reading or writing it failed, or memory ran out: the\n"
           "     records before the failing one are updated, the rest are as they\n"
           "     were; run again with the same thresholds\n"
           "A failure is explained in one line on standard error.\n"
           "\n"
           "bookinfo shows a book and previews thresholds; booksample makes a book to try.\n"
           "booklearn --version shows the version.\n";
}
