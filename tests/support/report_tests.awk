# Reads ctest's log of a run (LastTest.log) and tells each test's end in one
# line: "passed", "skipped" with the reason GoogleTest gave, "FAILED" with
# the test's whole output, or "NOT RUN". Lines stay within 100 columns but
# for a test's own output.
#
#   mode=lines     each test's line, as its block ends (fed live by tail -f)
#   mode=skipped   the skipped tests and why, for a run with ctest's own lines
#   mode=counts    one line of counts at the end, and the failed tests
#   done=FILE      made when the log's end is read, for whoever waits on it

BEGIN {
    width = 100
    indent = "         "
}

function wrapped(text, first, rest,    words, n, i, line, out) {
    gsub(/[ \t\n]+/, " ", text)
    sub(/^ /, "", text)
    sub(/ $/, "", text)
    n = split(text, words, " ")
    line = first
    out = ""
    for (i = 1; i <= n; i++) {
        if (line != first && line != rest && length(line) + 1 + length(words[i]) > width) {
            out = out line "\n"
            line = rest
        }
        line = (line == first || line == rest) ? line words[i] : line " " words[i]
    }
    return out line
}

function ended(    result, i) {
    if (not_run) {
        result = "NOT RUN"
    } else if (failed) {
        result = "FAILED"
    } else if (skipped) {
        result = "skipped"
    } else {
        result = "passed"
    }
    total++
    count[result]++
    if (result == "FAILED" || result == "NOT RUN") {
        failures = failures "  " name "\n"
    }
    if (mode == "lines") {
        printf "%-8s %s\n", result, name
        if (result == "skipped") {
            print wrapped(reason == "" ? "(no reason given)" : reason, indent, indent)
        } else if (result == "FAILED") {
            if (fail_reason != "") {
                print wrapped(fail_reason, indent, indent)
            }
            for (i = 1; i <= lines; i++) {
                print output[i]
            }
            print ""
        } else if (result == "NOT RUN") {
            print indent "its program was not found"
        }
        fflush()
    } else if (mode == "skipped" && result == "skipped") {
        skips = skips "  " name "\n" wrapped(reason == "" ? "(no reason given)" : reason, \
                                             "      ", "      ") "\n"
    }
    name = ""
}

function finish() {
    if (finished) {
        return
    }
    finished = 1
    if (mode == "counts") {
        if (total == 0) {
            print "No test ran."
        } else {
            printf "%d tests: %d passed, %d skipped, %d failed\n", total, count["passed"], \
                count["skipped"], count["FAILED"] + count["NOT RUN"]
            if (failures != "") {
                printf "Failed:\n%s", failures
            }
        }
    } else if (mode == "skipped" && skips != "") {
        printf "\nSkipped tests, and why:\n%s", skips
    }
    if (done != "") {
        printf "" > done
        close(done)
    }
    fflush()
    exit
}

# ctest says so before the block of a test whose program is missing.
/^Unable to find executable: / {
    missing = 1
    next
}

/^[0-9]+\/[0-9]+ Testing: / {
    name = $0
    sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
    # GoogleTest's discovery adds a comment to a parameterised test's name.
    sub(/  # GetParam\(\) = .*$/, "", name)
    not_run = missing
    missing = 0
    failed = skipped = in_output = in_reason = in_fail_reason = lines = 0
    reason = fail_reason = ""
    next
}

name == "" {
    if ($0 ~ /^End testing: /) {
        finish()
    }
    next
}

/^Output:$/ && !in_output && lines == 0 {
    in_output = 1
    rule_next = 1
    next
}

in_output {
    if (rule_next) {
        rule_next = 0
        if ($0 ~ /^-+$/) {
            next
        }
    }
    if ($0 == "<end of output>") {
        in_output = 0
        next
    }
    output[++lines] = $0
    # GoogleTest: "FILE:LINE: Skipped", the reason, then "[  SKIPPED ] NAME".
    if (in_reason) {
        if ($0 ~ /^\[  SKIPPED \] /) {
            in_reason = 0
        } else {
            reason = reason "\n" $0
        }
    } else if ($0 ~ /: Skipped$/) {
        in_reason = 1
    }
    next
}

/^Test Failed\.$/ {
    failed = 1
    next
}

/^"[^"]*" end time: / {
    ended()
    next
}

# Up to the end time: a failed check of the output, which is a failure.
/^Test Fail Reason:$/ {
    failed = 1
    in_fail_reason = 1
    next
}

in_fail_reason {
    fail_reason = fail_reason " " $0
    next
}

/^Skip regular expression found/ {
    skipped = 1
    next
}

END {
    finish()
}
