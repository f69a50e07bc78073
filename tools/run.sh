#!/bin/sh
# Builds the release vorn_updater.exe and runs it once, silently, under Wine,
# printing its exit code. Installs what a fresh Debian 12 machine lacks.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64
run=build/win64/run
mkdir -p "$run"
VORN_BUILD_DIR="$PWD/$run" sh -c '
  . cmake/wine-env.sh
  [ -f "$WINEPREFIX/system.reg" ] || "$WINE" wineboot --init </dev/null >/dev/null 2>&1
  unset DISPLAY
  set +e
  "$WINE" build/win64/winerun.exe build/win64/vorn_updater.exe "$@" 2>/dev/null
  code=$?
  "$WINESERVER" -k </dev/null >/dev/null 2>&1
  echo "vorn_updater.exe exit code: $code"
' run "$@"
