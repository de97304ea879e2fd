// A test with a temp directory of its own, the book's path in it, and
// booklearn run there.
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
};
