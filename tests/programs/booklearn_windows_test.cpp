// The real binary on Windows: text streams with CRLF line ends, and a book
// that another program holds open.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include "book/book.h"
#include "book/book_file.h"
#include "book/windows_error.h"
#include "book_dir_fixture.h"
#include "booklearn/command_line.h"
#include "booklearn/update.h"
#include "booksample/sample_book.h"
#include "console/process_setup.h"
#include "process_windows.h"

#include <iostream>

namespace {

using booklearn_windows_run = book_dir_fixture;

TEST_F(booklearn_windows_run, PromptsEndInCrLfAndAnswersMayToo) {
    const std::string before = random_book(200, 71) + "tail";
    write_file(book, before);
    const run_result result = run("5\r\n10\r\n20\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "enter min frequency to have learning value  1\r\n"
              "enter min frequency to have learning value  2\r\n"
              "enter min frequency to have learning value  3\r\n");
    EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
}

// Answers padded to the 127-character limit and ending in CRLF: the carriage
// return is dropped by the text stream, so no digit is cut off.
TEST_F(booklearn_windows_run, LongAnswersEndingInCrLf) {
    const std::string before = random_book(50, 73);
    write_file(book, before);
    const run_result result = run(std::string(124, ' ') + "7\r\n" + std::string(124, '\t') +
                                  "9\r\n" + std::string(124, ' ') + "+12\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(book), updated_book(before, 7, 9, 12));
}

// Another program holding the book: sharing reading and writing lets the
// pass run; sharing only reading locks booklearn out, and the book is as it
// was.
TEST_F(booklearn_windows_run, ABookHeldOpenByAnotherProgram) {
    const std::string before = random_book(20, 75);
    const struct {
        bool share_writing;
        int status;
        bool updated;
    } cases[] = {{false, 1, false}, {true, 0, true}};
    for (const auto& c : cases) {
        write_file(book, before);
        run_result result{};
        {
            const holder held(book, c.share_writing);
            result = run("5\n10\n20\n");
        }
        EXPECT_EQ(result.status, c.status) << c.share_writing;
        EXPECT_EQ(result.errors,
                  c.updated ? ""
                            : as_text_output("booklearn: booknewformat358.bin: open in another "
                                             "program; nothing was changed; fix that and run "
                                             "again\n"));
        EXPECT_LE(without_line_end(result.errors).size(), any_line_most);
        EXPECT_EQ(read_file(book), c.updated ? updated_book(before, 5, 10, 20) : before);
    }
}

// While booklearn holds the book, another program may still open it for
// reading and writing. (Wine checks this direction of sharing only within
// one process, so the other opener is this test.)
TEST_F(booklearn_windows_run, BooklearnSharesReadingAndWriting) {
    write_file(book, random_book(3, 79));
    open_outcome ours = open_book_file(book.string().c_str(), book_access::read_write);
    ASSERT_EQ(ours.result, open_result::opened) << ours.reason;
    const HANDLE other = CreateFileW(book.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    if (other != INVALID_HANDLE_VALUE) {
        CloseHandle(other);
    }
    EXPECT_FALSE(close_book_file(ours.file));
}

TEST_F(booklearn_windows_run, ReadOnlyBookIsLeftAsItWas) {
    const std::string before = random_book(10, 77);
    write_file(book, before);
    ASSERT_TRUE(SetFileAttributesW(book.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    const HANDLE probe = CreateFileW(book.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        SetFileAttributesW(book.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "no ordinary user (under Wine, root writes read-only files; "
                        ".ci/run runs this case as one)";
    }
    const run_result result = run("5\n10\n20\n");
    SetFileAttributesW(book.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, as_text_output("booklearn: booknewformat358.bin: " +
                                            windows_error_text(ERROR_ACCESS_DENIED) +
                                            "; nothing was changed; fix that and run again\n"));
    EXPECT_EQ(read_file(book), before);
}

// The system's own message, as a phrase a line goes on after: Windows words
// ("Access is denied"), not the POSIX words of the other build.
TEST(WindowsWords, ErrorsAreTheSystemsOwnMessages) {
    const std::string denied = windows_error_text(ERROR_ACCESS_DENIED);
    EXPECT_NE(denied, "Permission denied");
    EXPECT_TRUE(denied.starts_with("Access ")) << denied;
    for (const DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND},
                              DWORD{ERROR_DISK_FULL}, DWORD{ERROR_WRITE_PROTECT}}) {
        const std::string text = windows_error_text(error);
        std::cout << error << ": " << text << "\n";
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of(".\r\n"), std::string::npos) << error << ": " << text;
    }
    EXPECT_EQ(windows_error_text(ERROR_SHARING_VIOLATION), "open in another program");
    EXPECT_EQ(windows_error_text(0x2FFFFFFF), "Windows error 805306367");
    // The open itself: a folder is refused as access denied, and told as a
    // folder.
    temp_dir dir;
    const open_outcome folder = open_book_file(dir.path.string().c_str(), book_access::read_only);
    EXPECT_EQ(folder.result, open_result::directory);
    EXPECT_EQ(folder.reason, denied);
}

// `command` as typed at cmd's prompt in `dir`, with nothing on standard input
// and the output and errors into files there.
run_result run_in_cmd(const fs::path& dir, const std::string& command) {
    write_file(dir / ".input", "");
    return run_command_line(dir, L"cmd.exe /d /c " + std::wstring(command.begin(), command.end()),
                            dir / ".input", 60);
}

// The ways to give the answers in cmd that the usage shows (and the README),
// each run as a person types it, in the folder of the book and the program.
TEST_F(booklearn_windows_run, TheUsagesCmdFormsUpdateTheBook) {
    const std::string usage = booklearn_usage();
    fs::copy_file(BOOKLEARN_BINARY, dir.path / "booklearn.exe");
    write_file(dir.path / "answers.txt", "5\r\n10\r\n20\r\n");
    const std::string before = random_book(100, 83);
    for (const char* form : {"booklearn.exe < answers.txt", "type answers.txt | booklearn.exe"}) {
        SCOPED_TRACE(form);
        EXPECT_NE(usage.find(form), std::string::npos) << usage;
        write_file(book, before);
        const run_result result = run_in_cmd(dir.path, form);
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(result.output, three_prompts);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(read_file(book), updated_book(before, 5, 10, 20));
    }
}

}  // namespace

namespace {

// The pass reaches the book through a mapped view; another program that
// tries to cut the book short meanwhile is refused, as Windows refuses to
// cut a mapped file. Where it is let through, the pass must stop with the
// records before the cut updated and the book never grown back.
TEST(WindowsView, ABookCutShortWhileMapped) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    const std::string before = random_book(100'000, 81);
    write_file(book, before);
    open_outcome ours = open_book_file(book.string().c_str(), book_access::read_write);
    ASSERT_EQ(ours.result, open_result::opened) << ours.reason;
    ASSERT_FALSE(read_record(ours.file, 0).failure);  // the first window is mapped
    const HANDLE other = CreateFileW(book.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    constexpr std::int64_t cut = 1000 * 20 + 10;
    LARGE_INTEGER at{};
    at.QuadPart = cut;
    const bool was_cut = SetFilePointerEx(other, at, nullptr, FILE_BEGIN) && SetEndOfFile(other);
    const DWORD error = GetLastError();
    CloseHandle(other);
    std::cout << "cutting the mapped book short: "
              << (was_cut ? "allowed" : "refused, error " + std::to_string(error)) << "\n";
    const run_outcome outcome = update_book(std::move(ours.file), {5, 10, 20});
    const std::string after = read_file(book);
    if (!was_cut) {
        EXPECT_EQ(outcome.status, exit_updated) << outcome.failure;
        EXPECT_TRUE(after == updated_book(before, 5, 10, 20));
        return;
    }
    std::cout << "the pass: " << outcome.failure << "\n";
    EXPECT_EQ(outcome.status, exit_book_failed);
    ASSERT_EQ(after.size(), static_cast<std::size_t>(cut));
    EXPECT_TRUE(after == updated_book(before, 5, 10, 20).substr(0, 1000 * 20) +
                             before.substr(1000 * 20, 10));
}

}  // namespace

namespace {

// Console events, raised in this process: Wine cannot send one to another
// process (GenerateConsoleCtrlEvent fails there), so the system's own routine
// that runs the console handlers for an event is started on a thread of its
// own, as the system does when Ctrl+C is pressed or the console is closed.
HANDLE raise_console_event(DWORD event) {
    static const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) {
        _exit(90);
    }
    return CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)),
                        0, nullptr);
}

// Catches interruptions, raises `event` and waits until it is caught; the
// thread that runs the handlers.
HANDLE caught_console_event(DWORD event) {
    catch_interruptions();
    const HANDLE handler = raise_console_event(event);
    for (int wait = 0; !interruption_requested(); ++wait) {
        if (wait == 10'000) {
            _exit(91);  // never caught
        }
        Sleep(1);
    }
    return handler;
}

// Removes this process's own directory, writes `program`'s line for
// `failure`, and ends the process as the caught event would.
[[noreturn]] void end_with_the_line(const fs::path& dir, const char* program,
                                    const std::string& failure) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    const int caught = stop_catching_interruptions();
    std::fprintf(stderr, "%s: %s\n", program, failure.c_str());
    end_as_interrupted(caught);
}

// What booklearn does with `event` during a pass over `book`, which holds
// `before`: the pass stops at its first record, the line is written, and the
// process ends as the event would. A distinct status says what went wrong.
[[noreturn]] void interrupted_pass(const fs::path& book, const std::string& before, DWORD event) {
    const HANDLE handler = caught_console_event(event);
    // The handler for a closed console must not return: the system would
    // end the process then, before the line.
    if (event == CTRL_CLOSE_EVENT && WaitForSingleObject(handler, 500) != WAIT_TIMEOUT) {
        _exit(92);
    }
    open_outcome opened = open_book_file(book.string().c_str(), book_access::read_write);
    const run_outcome outcome = update_book(std::move(opened.file), {5, 10, 20});
    if (outcome.status != exit_interrupted || read_file(book) != before) {
        _exit(93);
    }
    end_with_the_line(book.parent_path(), "booklearn", outcome.failure);
}

TEST(WindowsInterruption, EachConsoleEventStopsThePassAndEndsAsCtrlC) {
    for (const DWORD event :
         {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT}}) {
        // Run again from the start in a child process, which makes a
        // directory and a book of its own.
        temp_dir dir;
        const fs::path book = dir.path / "booknewformat358.bin";
        const std::string before = random_book(300, 91);
        write_file(book, before);
        EXPECT_EXIT(interrupted_pass(book, before, event),
                    testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)),
                    "^booklearn: interrupted; 0 of 300 records updated; run again with the same "
                    "thresholds\n$")
            << "event " << event;
    }
}

// booksample with the same events caught: it stops before its next write,
// nothing is left of the book, and the one line says so; the process then
// ends as the event would, as booksample's own main ends it.
[[noreturn]] void interrupted_sample(const fs::path& book, DWORD event) {
    caught_console_event(event);
    const sample_outcome outcome = write_sample_book(book.string().c_str(), 100'000, 1);
    if (outcome.written || !names_in(book.parent_path()).empty()) {
        _exit(93);
    }
    end_with_the_line(book.parent_path(), "booksample", outcome.failure);
}

TEST(WindowsInterruption, BooksampleStopsAndLeavesNothing) {
    for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_CLOSE_EVENT}}) {
        temp_dir dir;
        EXPECT_EXIT(interrupted_sample(dir.path / "b.bin", event),
                    testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)),
                    "^booksample: interrupted; nothing was made\n$")
            << "event " << event;
    }
}

// Once catching has stopped, an event ends the process as it did before.
TEST(WindowsInterruption, AfterThePassAnEventEndsTheProcess) {
    const auto after_the_pass = [] {
        catch_interruptions();
        (void)stop_catching_interruptions();
        WaitForSingleObject(raise_console_event(CTRL_BREAK_EVENT), INFINITE);
        _exit(0);
    };
    EXPECT_EXIT(after_the_pass(), testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)),
                "");
}

// A line drawn, and no interruption caught (as in bookinfo): an event
// erases the line and is left to the system's handler, not noted. That
// handler ends the process; Wine's lets it go on.
TEST(WindowsInterruption, UncaughtAnEventErasesTheLineAndIsLeftToTheSystem) {
    const auto line_only = [] {
        note_line_on_terminal(5);
        WaitForSingleObject(raise_console_event(CTRL_BREAK_EVENT), INFINITE);
        _exit(interruption_requested() ? 1 : 0);
    };
    const auto left_to_the_system = [](int status) {
        return status == 0 || status == static_cast<int>(STATUS_CONTROL_C_EXIT);
    };
    // The blanks over the line's five columns: standard error is no console.
    EXPECT_EXIT(line_only(), left_to_the_system, "     ");
}

// A page of the window that cannot be reached, as a device error would make
// it: the exception handler takes the fault, the stores of the records in
// hand end before any is made, naming the first byte that faulted, and the
// records before it can then be had in a run of their own; unmapping and
// closing report no error.
TEST(WindowsView, AFaultInTheWindowEndsTheRunAtItsRecord) {
    temp_dir dir;
    const fs::path book = dir.path / "booknewformat358.bin";
    constexpr std::int64_t count = 10'000;
    const std::string before = random_book(count, 83);
    const std::string after_pass = updated_book(before, 5, 10, 20);
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(learning_value_at(after_pass, i));
    }
    write_file(book, before);
    open_outcome ours = open_book_file(book.string().c_str(), book_access::read_write);
    ASSERT_EQ(ours.result, open_result::opened) << ours.reason;
    const auto begun = begin_run(ours.file, 0, count);
    ASSERT_FALSE(begun.failure);
    ASSERT_TRUE(begun.value.in_view);
    ASSERT_EQ(begun.value.count, count);
    // The page that holds byte 65,536: record 3,276 reaches into it.
    DWORD was = 0;
    ASSERT_TRUE(
        VirtualProtect(const_cast<char*>(begun.value.bytes) + 65'536, 4096, PAGE_NOACCESS, &was));
    // Read as the pass reads the records to grade them: that page faults.
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (stored_learning_value(begun.value.bytes + i * 20) != values[i]) {
            changed = ~std::uint64_t{0};
        }
    }
    const store_result stored = store_given_values(ours.file, begun.value, values.data(), changed);
    ASSERT_TRUE(stored.failure);
    EXPECT_EQ(stored.updated, 0);
    EXPECT_EQ(stored.failure->kind, failure_kind::faulted);
    EXPECT_EQ(stored.failure->offset, 65'536);
    EXPECT_FALSE(stored.failure->in_store);

    constexpr std::int64_t reachable = 65'536 / 20;
    const auto again = begin_run(ours.file, 0, reachable);
    ASSERT_FALSE(again.failure);
    const store_result before_it =
        store_given_values(ours.file, again.value, values.data(), ~std::uint64_t{0});
    EXPECT_FALSE(before_it.failure);
    EXPECT_EQ(before_it.updated, reachable);
    EXPECT_FALSE(close_book_file(ours.file));
    EXPECT_TRUE(read_file(book) ==
                after_pass.substr(0, reachable * 20) + before.substr(reachable * 20));
}

}  // namespace
