#!/bin/sh
# Benchmark: a large download over loopback HTTPS under Wine through HttpRequest against a bare WinHTTP loop.
# Usage: tools/bench/http_download_bench.sh [BUILD_DIR] [MIB] [ROUNDS]
#   BUILD_DIR  a win64-test build tree with http_download_bench.exe (default build/win64-test)
#   MIB        body size in MiB (default 200); ROUNDS  rounds of both variants (default 3)
# Each variant runs in its own process, alternating, so that each peak
# memory figure is that variant's alone. A third variant, store, is the bare
# loop keeping the body in one buffer: the cost of holding it at all. Prints every run, then the median
# wall-time ratio and the engine's peak memory against the body size.
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
cd "$(dirname "$0")/../.."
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

"$python" tools/bench/results.py http-download "$results" "$size"
