#!/bin/sh
# Checks that a crash under Wine reaches CTest as a failure: the deliberately
# crashing test program must exit 5 (0xC0000005, an access violation, through
# winerun) and winerun must name the exception.
set -u
out=$("$@" 2>&1)
status=$?
printf "%s\n" "$out"
echo "exit status: $status"
[ "$status" -eq 5 ] || { echo "expected exit status 5"; exit 1; }
printf "%s\n" "$out" | grep -q "exception 0xc0000005" || { echo "winerun did not report the crash"; exit 1; }
exit 0
