#!/bin/sh
# Runs every test: native (GoogleTest with ASan and UBSan), the fuzzers for a
# fixed number of inputs, and the Windows build under Wine (unit tests in
# process and end-to-end runs of the program). Installs what is missing.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
start=$(date +%s)
status=0
for preset in host fuzz win64-test; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done
echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
