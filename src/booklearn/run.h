// booklearn's run: the dialogue, then the pass over the book in the current
// directory, and what memory running out says at each stage.
#pragma once

#include <cstdio>
#include <iosfwd>

#include "booklearn/update.h"

// From here on, running out of memory ends the process with exit_book_failed
// and one line on standard error, never an abort. Until run_booklearn opens
// the book, the line says nothing was changed.
void end_runs_out_of_memory_with_a_line();

// The dialogue on `in` and `out`, then the pass over the book in the current
// directory, with interruptions caught from the moment the book is open. Once
// the book is open, the out-of-memory line says what the pass leaves in it.
// `in_file`, when given, is the C stream that `in` reads: a failed read from
// it is then told from the end of the input. `notes`, when given, means a
// person is typing the answers: the book is looked at before the first
// question, and each answer is answered there as the dialogue says.
run_outcome run_booklearn(std::istream& in, std::ostream& out, std::FILE* in_file = nullptr,
                          std::ostream* notes = nullptr);
