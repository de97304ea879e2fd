#!/bin/sh
# Run by ctest before and after the tests (CTestCustom.cmake):
#   report_tests.sh before|after DIR     DIR: the build's Testing/Temporary
#
# Under the test presets, which make ctest quiet and set BOOKLEARN_TEST_LINES,
# each test gets one line as it ends (report_tests.awk reads ctest's log as
# ctest writes it), then come the counts. Under a plain ctest, which prints
# its own lines, only the skipped tests and why come after them.
#
# ctest shows what these commands print only once each has ended, so the
# live lines go straight to ctest's own standard output (its parent's process
# id is ctest's). Only where that is a terminal or a pipe: into a file they
# would go at its end, and the next write at ctest's own position would cover
# them. There, and wherever the live lines cannot be had, they come after the
# tests. This never fails the run.

here=$(dirname "$0")
dir=$2
ctest=$PPID
log=$dir/LastTest.log.tmp  # ctest's name for the log while it writes it

# mawk reads a pipe a buffer at a time unless told otherwise.
interactive=
if awk -W version 2>/dev/null | grep -q mawk; then
    interactive="-W interactive"
fi

lines() {
    awk $interactive -v mode=lines -f "$here/report_tests.awk" "$@"
}

case $1 in
before)
    [ -n "$BOOKLEARN_TEST_LINES" ] || exit 0
    mkdir -p "$dir"
    rm -f "$log" "$dir/report.live" "$dir/report.done"
    echo "Running the tests; one line each as it ends."
    out=/proc/$ctest/fd/1
    if [ -w "$out" ] && [ ! -f "$out" ] && tail --version >/dev/null 2>&1; then
        : >"$dir/report.live"
        (
            while [ ! -e "$log" ]; do
                kill -0 "$ctest" 2>/dev/null || exit 0
                sleep 0.1
            done
            tail -n +1 -s 0.2 -f --pid="$ctest" "$log" | lines -v done="$dir/report.done"
        ) <"/dev/null" >>"$out" 2>/dev/null &
    fi
    ;;
after)
    # The log just written: ctest renames it only after this.
    last=$(ls -t "$log" "$dir/LastTest.log" 2>/dev/null | head -n 1)
    [ -n "$last" ] || exit 0
    if [ -z "$BOOKLEARN_TEST_LINES" ]; then
        awk -v mode=skipped -f "$here/report_tests.awk" "$last"
        exit 0
    fi
    if [ -e "$dir/report.live" ]; then
        waited=0
        while [ ! -e "$dir/report.done" ] && [ "$waited" -lt 100 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
    fi
    if [ ! -e "$dir/report.done" ]; then
        lines "$last"
    fi
    rm -f "$dir/report.live" "$dir/report.done"
    echo
    awk -v mode=counts -f "$here/report_tests.awk" "$last"
    echo "Each test's whole output: $dir/LastTest.log"
    ;;
esac
exit 0
