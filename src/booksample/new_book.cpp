/*
 * Makes and recognizes the temporary names of books still being written. temporary_name_for
 * appends unfinished_tag and six random letters or digits to the path. is_unfinished_name accepts
 * exactly that shape for a given book name. The generator is seeded once, from the random device
 * and the steady clock, and every call shares it.
 */
#include "booksample/new_book.h"

#include <chrono>
#include <random>

std::string temporary_name_for(const char* path) {
    static std::mt19937_64 random(
        static_cast<std::uint64_t>(std::random_device{}()) << 32 ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const char* const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = std::string(path) + unfinished_tag;
    for (int i = 0; i < 6; ++i) {
        name += letters[random() % 62];
    }
    return name;
}

bool is_unfinished_name(std::string_view entry, std::string_view book) {
    const std::string prefix = std::string(book) + unfinished_tag;
    // An entry must be exactly six characters longer than the book name plus the tag:
    // "booknewformat358.bin.booksample-unfinished.Xq3f9A" passes, and one with five or seven
    // trailing characters fails.
    if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) {
        return false;
    }
    for (const char c : entry.substr(prefix.size())) {
        const bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit) {
            return false;
        }
    }
    return true;
}
