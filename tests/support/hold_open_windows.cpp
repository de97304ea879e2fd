// hold_open PATH SHARE: another program holding the book open. With "read"
// it reads and shares only reading; with "read-write" it reads and writes and
// shares both, so only a program that shares writing too can open the book
// beside it. Says "held" on
// standard output once it holds the file, and lets go when its standard input
// ends.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: hold_open PATH read|read-write\n", stderr);
        return 2;
    }
    const DWORD share = std::strcmp(argv[2], "read-write") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                                : FILE_SHARE_READ;
    const HANDLE held = CreateFileW(std::filesystem::path(argv[1]).wstring().c_str(), GENERIC_READ,
                                    share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    CloseHandle(held);
    return 0;
}
