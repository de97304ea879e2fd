#!/bin/sh
# run_under_wine.sh PREFIX PROGRAM [ARGUMENT...]: how the tests run a Windows
# program: under Wine, with PREFIX as its prefix and Wine's own notes kept
# quiet. Each test is a program of its own, so two things keep one from
# costing seconds:
# - A Wine server started afresh for each would cost a second or more, so
#   one is kept until 30 s after the last program has ended (where one runs
#   already, asking does nothing).
# - Wine's own processes, started with a session, inherit the standard
#   streams of the program that started it and outlive it; ctest waits for
#   every holder of its pipe to let go. So the program's output goes through
#   a file of its own.
WINEPREFIX=$1
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
shift
if [ -d "$WINEPREFIX" ]; then
    wineserver -p30 </dev/null >/dev/null 2>&1
fi
output=$(mktemp) || exit 1
wine "$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit "$status"
