// booksample on Windows: a run ended at any point, as Task Manager or a
// closed console window ends it, leaves nothing at the book's name or the
// whole book; the file it was writing goes with its handle.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "booksample/new_book.h"
#include "process_windows.h"

namespace {

struct started_run {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;  // its only thread
};

started_run start_booksample(const fs::path& dir, const std::vector<std::string>& arguments) {
    std::wstring command = L"\"" + fs::path(BOOKSAMPLE_BINARY).wstring() + L"\"";
    for (const std::string& argument : arguments) {
        command += L" \"" + fs::path(argument).wstring() + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!start_process(command, dir, false, startup, started)) {
        return {};
    }
    return {started.hProcess, started.hThread};
}

void end(started_run run) {
    TerminateProcess(run.process, 1);
    WaitForSingleObject(run.process, INFINITE);
    CloseHandle(run.thread);
    CloseHandle(run.process);
}

// The size of the one file in `folder`, from the folder's listing, which
// shows a file that is open and going when let go as well.
std::int64_t size_listed(const fs::path& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder / L"*.*").wstring().c_str(), &found);
    std::int64_t size = -1;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                size = static_cast<std::int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return size;
}

bool has_ended(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

TEST(BooksampleWindows, EndedAtAnyPointLeavesNothingOrAWholeBook) {
    temp_dir dir;
    const fs::path books = dir.path / "books";
    fs::create_directory(books);
    const std::vector<std::string> arguments = {"200000", "books\\b.bin", "3"};
    run_options options;
    options.program = BOOKSAMPLE_BINARY;
    options.arguments = arguments;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(dir.path, options).status, 0);
    const auto whole_run = std::chrono::steady_clock::now() - began;
    const std::string whole = read_file(books / "b.bin");
    ASSERT_EQ(whole.size(), 200000u * 20);

    std::random_device entropy;
    const unsigned seed = entropy();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count());
    int landed_before_whole = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The last rounds wait for the file to be made, so that one ending at
        // least lands before the book is whole; a run that ends first is
        // started again, up to five times.
        const bool waits = round >= 6;
        started_run run;
        bool writing = false;
        for (int attempt = 0; attempt < (waits ? 5 : 1) && !writing; ++attempt) {
            if (run.process != nullptr) {
                end(run);
            }
            fs::remove_all(books);
            fs::create_directory(books);
            run = start_booksample(dir.path, arguments);
            ASSERT_NE(run.process, nullptr);
            if (!waits) {
                std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
                break;
            }
            // Bytes in it: past the moment between making the file and
            // marking it to go with its handle.
            while (!has_ended(run.process) && size_listed(books) <= 0) {
                std::this_thread::yield();
            }
            // Held still, short of its last write and so short of its name.
            SuspendThread(run.thread);
            const std::int64_t size = size_listed(books);
            writing = !has_ended(run.process) && !fs::exists(books / "b.bin") && size > 0 &&
                      size < static_cast<std::int64_t>(whole.size());
        }
        end(run);
        std::vector<std::string> left = names_in(books);
        const auto book_at = std::find(left.begin(), left.end(), "b.bin");
        const bool has_book = book_at != left.end();
        if (has_book) {
            EXPECT_EQ(read_file(books / "b.bin"), whole);
            EXPECT_FALSE(writing);
            left.erase(book_at);
        } else {
            landed_before_whole += 1;
        }
        // Only an ending between the file's making and its marking, or
        // between its last write and its naming, leaves it behind, with a
        // name that says what it is: the next run removes it.
        EXPECT_TRUE(left.empty() || !writing) << left[0];
        EXPECT_TRUE(left.empty() || (left.size() == 1 &&
                                     left[0].starts_with(std::string("b.bin") + unfinished_tag)))
            << left[0];
        if (!left.empty() && !has_book) {
            EXPECT_EQ(run_program(dir.path, options).status, 0);
            EXPECT_EQ(names_in(books), std::vector<std::string>{"b.bin"});
        }
    }
    EXPECT_GE(landed_before_whole, 1);
}

// A file with a leftover's name that another program holds open is not one.
TEST(BooksampleWindows, AFileHeldOpenIsNoLeftover) {
    temp_dir dir;
    const std::string held_name = std::string("b.bin") + unfinished_tag + "Held01";
    write_file(dir.path / held_name, "a live run's");
    {
        holder held(dir.path / held_name, true);
        run_options options;
        options.program = BOOKSAMPLE_BINARY;
        options.arguments = {"10", "b.bin"};
        EXPECT_EQ(run_program(dir.path, options).status, 0);
    }
    EXPECT_EQ(read_file(dir.path / held_name), "a live run's");
}

}  // namespace
