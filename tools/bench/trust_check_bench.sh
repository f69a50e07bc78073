#!/bin/sh
# Benchmark: the trust check of a large signed package under Wine against hashing the same file with SHA-256.
# Usage: tools/bench/trust_check_bench.sh [BUILD_DIR] [MIB] [ROUNDS]
#   BUILD_DIR  a win64-test build tree with trust_check_bench.exe (default build/win64-test)
#   MIB        bytes appended to the small test program, in MiB (default 200)
#   ROUNDS     rounds of both variants (default 3)
# The package is the test program with random bytes after its image, signed
# by the pinned test signer, so the signature covers all of it, as with a
# self-extracting package. Each variant runs in its own process, alternating;
# prints every run, then the medians and their ratio.
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/win64-test}" && pwd)
mib=${2:-200}
rounds=${3:-3}
python=/usr/bin/python3
export VORN_BUILD_DIR="$build"
work="$build/trust_bench"
package="$work/large_signed.exe"

cleanup() {
  rm -f "$work/large_unsigned.exe" "$package"
  cmake/wine-teardown.sh
}
trap cleanup EXIT INT TERM

cmake/wine-setup.sh
tests/test_ca.sh "$python" "$build/testca" "$build"
mkdir -p "$work"
cp "$build/trust_sample.exe" "$work/large_unsigned.exe"
head -c "$((mib * 1048576))" /dev/urandom >>"$work/large_unsigned.exe"
rm -f "$package"
start=$(date +%s%N)
osslsigncode sign -h sha256 -certs "$build/testca/codesign.pem" -key "$build/testca/codesign.key" \
  -in "$work/large_unsigned.exe" -out "$package" >/dev/null
echo "osslsigncode signing took $((($(date +%s%N) - start) / 1000000)) ms"

results="$work/results.txt"
: >"$results"
i=0
while [ "$i" -lt "$rounds" ]; do
  for variant in trust sha256; do
    cmake/wine-run.sh "$build/winerun.exe" "$build/trust_check_bench.exe" "$variant" "$package" \
      | tr -d '\r' | tee -a "$results"
  done
  i=$((i + 1))
done

"$python" tools/bench/results.py trust-check "$results" "$(stat -c %s "$package")"
