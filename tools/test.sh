#!/bin/sh
# Runs every test: native (GoogleTest with ASan and UBSan), the fuzzers for a
# fixed number of inputs, and the Windows build under Wine (unit tests in
# process and end-to-end runs of the program, the demo's build interrupted),
# then the demo itself from fresh clones in private folders (as this user,
# and when run as root also as an unprivileged user of its own). Installs
# what is missing.
#
#   tools/test.sh           everything
#   tools/test.sh --help    this text
#
# The tests listen on the update sites' ports 127.0.0.1:443 and
# 127.0.0.2:443: each ctest run has a network namespace of its own
# (tools/private-loopback.sh), where the ports are its alone, whoever runs
# it. Where no namespace can be made, root runs them on the machine's
# loopback under the machine-wide lock of those ports.
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
start=$(date +%s)
status=0
run_ctest() {
  if tools/private-loopback.sh --check; then
    VORN_SITE_PORTS_LOCK="$PWD/build/$1/site-ports.lock" \
      tools/private-loopback.sh ctest --preset "$1" -j "$jobs"
  else
    ctest --preset "$1" -j "$jobs"
  fi
}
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
  run_ctest "$preset" || status=1
done
echo "== the demo from fresh clones"
tests/demo_fresh_clones.sh || status=1
echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
