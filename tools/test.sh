#!/bin/sh
# Runs every test: native (GoogleTest with ASan and UBSan), the fuzzers for a
# fixed number of inputs, and the Windows build under Wine (unit tests in
# process and end-to-end runs of the program, the demo's build interrupted).
# Installs what is missing.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
start=$(date +%s)
status=0
# The demo's build, which the release kit's tests run interrupted
# (tests/kit/test_demo_interrupt.py); its answer key comes first, as in
# tools/run.sh.
echo "== win64-demo"
/usr/bin/python3 tools/demo.py --make-answer-key
cmake --preset win64-demo >/dev/null
cmake --build --preset win64-demo -j "$jobs"
for preset in host fuzz win64-test; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done
echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
