// A test with a temp directory of its own, the book's path in it, and
// booklearn or bookinfo run there.
#pragma once

#include <gtest/gtest.h>

#include "test_support.h"

struct book_dir_fixture : testing::Test {
    temp_dir dir;
    fs::path book = dir.path / "booknewformat358.bin";

    // booklearn in `dir` with `input` as standard input.
    run_result run(const std::string& input) {
        run_options options;
        options.input = input;
        return run_program(dir.path, options);
    }

    // bookinfo in `dir` with these arguments; `unprivileged` as in run_options.
    run_result bookinfo(std::vector<std::string> arguments, bool unprivileged = false) {
        run_options options;
        options.program = BOOKINFO_BINARY;
        options.arguments = std::move(arguments);
        options.unprivileged = unprivileged;
        return run_program(dir.path, options);
    }
};
