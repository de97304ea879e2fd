// A new book, made so that its name never holds a part of one: it is written
// under no name where the system allows it, else under a temporary name in
// the same folder, and given the book's name only when whole, by a call that
// never replaces anything. Nothing is ever removed by the book's name.
// One implementation per platform: new_book_linux.cpp, new_book_windows.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The temporary name is the book's name, this, and six letters or digits:
// "booknewformat358.bin.booksample-unfinished.Xq3f9A". Only a file with such
// a name, of this user, held open by no one, is ever taken for the leftover
// of a run that was killed.
inline constexpr const char* unfinished_tag = ".booksample-unfinished.";

// For the platform files, from new_book.cpp: a temporary name for the book
// at `path`, with six random letters or digits; and whether the folder entry
// `entry` is one for the book named `book` (both names without a folder).
std::string temporary_name_for(const char* path);
bool is_unfinished_name(std::string_view entry, std::string_view book);

enum class at_name {
    nothing,
    something,
    dangling_link,  // a symbolic link to nothing, which a create would follow
};

// What is at `path` now, for a message; the create itself is what never
// replaces.
at_name what_is_at(const char* path);

// The bytes this user may still write in the folder that holds `path`;
// nullopt when that cannot be had.
std::optional<std::int64_t> free_space_for(const char* path);

// The book while it is made: once begun, it is either named or discarded.
struct new_book {
    std::intptr_t handle = -1;  // a descriptor, or a Windows HANDLE
    std::string temporary;      // its temporary name; empty while it has none
};

struct begun {
    bool made = false;
    new_book book;
    std::string failure;  // why it could not be made, when it was not
};

// Removes the leftovers of runs killed while making a book at `path` (see
// unfinished_tag), then makes an empty file for the book in the folder of
// `path`, with no name where the file system allows it.
begun begin_new_book(const char* path);

// All `size` bytes, after those written before: a short write goes on with
// the rest. nullopt when all were written, else the cause. A caught
// interruption (see process_setup.h) stops the writing too.
std::optional<std::string> write_all(const new_book& book, const char* bytes, std::int64_t size);

struct naming {
    bool named = false;
    bool name_taken = false;  // something is at the name: it was left as it was
    std::string failure;      // why not, when not named
};

// Makes sure every byte is stored, then gives the book the name `path` unless
// anything is there already (a dangling link too), and lets go of it. A book
// that is not named stays with the caller, to be discarded. On POSIX, an
// interruption caught by the time every byte is stored keeps it unnamed.
naming name_book(new_book& book, const char* path);

// Lets go of the book and removes all that begin_new_book made, by its
// handle or after checking that the temporary name still holds this very
// file.
void discard_book(new_book& book);
