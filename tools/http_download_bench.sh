#!/bin/sh
# Benchmark: a large download over loopback HTTPS under Wine through HttpRequest against a bare WinHTTP loop.
# Usage: tools/http_download_bench.sh [BUILD_DIR] [MIB] [ROUNDS]
#   BUILD_DIR  a win64-test build tree with http_download_bench.exe (default build/win64-test)
#   MIB        body size in MiB (default 200); ROUNDS  rounds of both variants (default 3)
# Each variant runs in its own process, alternating, so that each peak
# memory figure is that variant's alone. A third variant, store, is the bare
# loop keeping the body in one buffer: the cost of holding it at all. Prints every run, then the median
# wall-time ratio and the engine's peak memory against the body size.
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/win64-test}" && pwd)
mib=${2:-200}
rounds=${3:-3}
size=$((mib * 1048576))
python=/usr/bin/python3
state="$build/bench_service.json"
export VORN_BUILD_DIR="$build"

cleanup() {
  "$python" tools/update_service.py stop --state "$state" || true
  cmake/wine-teardown.sh
}
trap cleanup EXIT INT TERM

cmake/wine-setup.sh
tests/test_ca.sh "$python" "$build/testca" "$build"
"$python" tools/update_service.py start --state "$state" --cert "$build/testca/server.pem" \
  --key "$build/testca/server.key" --bind 127.0.0.1 --lifetime 1800 >/dev/null
port=$(awk '$1 == "https" && $2 == "127.0.0.1" {print $3}' "$state.txt")
url="https://127.0.0.1:$port/bytes?size=$size&mode=length&chunk=65536"

results="$build/bench_results.txt"
: >"$results"
i=0
while [ "$i" -lt "$rounds" ]; do
  for variant in bare engine store; do
    cmake/wine-run.sh "$build/winerun.exe" "$build/http_download_bench.exe" "$variant" "$url" \
      | tr -d '\r' | tee -a "$results"
  done
  i=$((i + 1))
done

"$python" - "$results" "$size" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parts = line.split()
    fields = dict(p.split("=") for p in parts[1:])
    runs.setdefault(parts[0], []).append({k: float(v) for k, v in fields.items()})
size = int(sys.argv[2])
for variant, rs in runs.items():
    bad = [r for r in rs if r["bytes"] != size]
    if bad:
        sys.exit(f"{variant}: a run received {bad[0]['bytes']:.0f} bytes, not {size}")
median = {v: statistics.median(r["ms"] for r in rs) for v, rs in runs.items()}
engine_ws = max(r["peak_ws"] for r in runs["engine"])
engine_commit = max(r["peak_commit"] for r in runs["engine"])
bare_ws = max(r["peak_ws"] for r in runs["bare"])
print(f"body: {size} bytes ({size / 1048576:.0f} MiB), {len(runs['engine'])} rounds")
print(f"median wall time: bare {median['bare']:.0f} ms, engine {median['engine']:.0f} ms, "
      f"ratio {median['engine'] / median['bare']:.3f} (target 1.10); bare loop keeping the body "
      f"{median['store']:.0f} ms, engine against it {median['engine'] / median['store']:.3f}")
print(f"engine peak working set {engine_ws / size:.3f} x body, peak commit "
      f"{engine_commit / size:.3f} x body (target 1.3); bare peak working set "
      f"{bare_ws / 1048576:.0f} MiB")
PY
