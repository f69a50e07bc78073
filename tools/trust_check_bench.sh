#!/bin/sh
# Benchmark: the trust check of a large signed package under Wine against hashing the same file with SHA-256.
# Usage: tools/trust_check_bench.sh [BUILD_DIR] [MIB] [ROUNDS]
#   BUILD_DIR  a win64-test build tree with trust_check_bench.exe (default build/win64-test)
#   MIB        bytes appended to the small test program, in MiB (default 200)
#   ROUNDS     rounds of both variants (default 3)
# The package is the test program with random bytes after its image, signed
# by the pinned test signer, so the signature covers all of it, as with a
# self-extracting package. Each variant runs in its own process, alternating;
# prints every run, then the medians and their ratio.
set -eu
cd "$(dirname "$0")/.."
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
"$python" tools/test_ca.py "$build/testca"
cmake/wine-run.sh "$build/winerun.exe" "$build/addroot.exe" "$build/testca/ca.der"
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

"$python" - "$results" "$(stat -c %s "$package")" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parts = line.split()
    fields = dict(p.split("=") for p in parts[1:])
    runs.setdefault(parts[0], []).append({k: float(v) for k, v in fields.items()})
size = int(sys.argv[2])
for variant, rs in runs.items():
    if any(r["result"] != 1 for r in rs):
        sys.exit(f"{variant}: a run did not pass (result 0)")
median = {v: statistics.median(r["ms"] for r in rs) for v, rs in runs.items()}
peak = {v: max(r["peak_ws"] for r in rs) for v, rs in runs.items()}
print(f"package: {size} bytes ({size / 1048576:.0f} MiB), {len(runs['trust'])} rounds")
print(f"median wall time: IsPackageTrusted {median['trust']:.0f} ms "
      f"({size / 1048576 / (median['trust'] / 1000):.0f} MiB/s), SHA-256 {median['sha256']:.0f} ms "
      f"({size / 1048576 / (median['sha256'] / 1000):.0f} MiB/s), ratio {median['trust'] / median['sha256']:.2f}")
print(f"peak working set: IsPackageTrusted {peak['trust'] / 1048576:.0f} MiB "
      f"({peak['trust'] / size:.2f} x package), SHA-256 {peak['sha256'] / 1048576:.0f} MiB")
PY
