#!/bin/sh
# Builds the release vorn_updater.exe and runs it once, silently, under Wine,
# printing its exit code. Installs what a fresh Debian 12 machine lacks.
# Arguments go to the program; with DISPLAY set (an X server), the visible
# mode shows its window: tools/run.sh --qx-check-update --lang=de
#
# The release build probes the vendor's update site on every run. Here it
# runs in a network namespace of its own with nothing but loopback, so that
# no traffic (not even the DNS query for the site) leaves the machine; the
# probe then fails and the run goes on as without network.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64
run=build/win64/run
mkdir -p "$run"
isolate=""
if unshare --net true 2>/dev/null; then
  isolate="unshare --net"
elif unshare --user --map-root-user --net true 2>/dev/null; then
  isolate="unshare --user --map-root-user --net"
else
  echo "cannot make a network namespace; not running the program" >&2
  exit 1
fi
$isolate env VORN_BUILD_DIR="$PWD/$run" sh -c '
  ip link set lo up 2>/dev/null || true
  . cmake/wine-env.sh
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot --init </dev/null >/dev/null 2>&1
    "$WINE" reg import cmake/wine-settings.reg </dev/null >/dev/null 2>&1
  fi
  set +e
  "$WINE" build/win64/winerun.exe build/win64/vorn_updater.exe "$@" </dev/null 2>/dev/null
  code=$?
  "$WINESERVER" -k </dev/null >/dev/null 2>&1
  echo "vorn_updater.exe exit code: $code"
' run "$@"
