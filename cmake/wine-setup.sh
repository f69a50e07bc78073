#!/bin/sh
# CTest set-up fixture: starts an Xvfb for this build tree, creates the
# tree's Wine prefix once (serially, before any test uses it), and starts
# its wineserver and services, all detached from ctest's pipes, so that
# tests neither race a fresh prefix nor keep ctest waiting on Wine's helper
# processes.
set -eu
here=$(dirname "$0")
. "$here/wine-env.sh"
unset DISPLAY

# One Xvfb per build tree, for the tests that show windows. It comes first:
# the prefix's desktop process is started by wineboot below, and Wine picks
# its display driver once, when that process starts. Started without a
# display it stays display-less, and the next window of any process fails.
if ! { [ -s "$VORN_BUILD_DIR/xvfb.pid" ] && kill -0 "$(cat "$VORN_BUILD_DIR/xvfb.pid")" 2>/dev/null; }; then
  rm -f "$VORN_BUILD_DIR/xvfb.display" "$VORN_BUILD_DIR/xvfb.pid"
  if command -v Xvfb >/dev/null 2>&1; then
    (setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
       3>"$VORN_BUILD_DIR/xvfb.display" </dev/null >/dev/null 2>&1 &
     echo $! >"$VORN_BUILD_DIR/xvfb.pid")
    i=0
    while [ ! -s "$VORN_BUILD_DIR/xvfb.display" ] && [ $i -lt 100 ]; do
      sleep 0.1; i=$((i + 1))
    done
    [ -s "$VORN_BUILD_DIR/xvfb.display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  fi
fi
if [ -s "$VORN_BUILD_DIR/xvfb.display" ]; then
  DISPLAY=":$(cat "$VORN_BUILD_DIR/xvfb.display")"
  export DISPLAY
fi

# Wine makes its programs' sockets in the wineserver, so the prefix's
# wineserver must run in this network namespace: one left running in
# another (a run through tools/private-loopback.sh that has ended, whose
# namespace that server keeps alive) is ended first.
for proc in /proc/[0-9]*; do
  case "$(cat "$proc/comm" 2>/dev/null)" in wineserver*) ;; *) continue ;; esac
  tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
  if [ "$(readlink "$proc/ns/net")" != "$(readlink /proc/self/ns/net)" ]; then
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    i=0
    while [ -d "$proc" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  fi
done
# A persistent server for the whole run; exit status 2 means one is running.
"$WINESERVER" -p </dev/null >/dev/null 2>&1 || true

if [ ! -f "$WINEPREFIX/.vorn-ready" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init </dev/null >"$VORN_BUILD_DIR/wineboot.log" 2>&1
  "$WINE" reg import "$(cd "$here" && pwd)/wine-settings.reg" </dev/null >>"$VORN_BUILD_DIR/wineboot.log" 2>&1
  # A fresh prefix links Desktop, Documents and the like to the host's home
  # folder; make them plain folders so that nothing a test does leaves the
  # build tree.
  for d in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$d" ]; then rm -f "$d" && mkdir -p "$d"; fi
  done
  touch "$WINEPREFIX/.vorn-ready"
fi
# Start the prefix's services (services.exe, winedevice, the desktop) here,
# detached. Otherwise the first test process starts them, they inherit its
# standard streams, and ctest waits on them until the server ends.
"$WINE" wineboot </dev/null >/dev/null 2>&1
# The desktop that wineboot started has the test display; a program with a
# hidden window keeps it, so that no display-less desktop can take its
# place between two tests (tests/fixtures/desktop_keeper.cc). Detached, like
# the services; the clean-up fixture's wineserver -k ends it.
#
# The set-up ends only once the keeper's window exists. Until then the
# desktop that wineboot started may end (about a second after its last
# process), and a test started without the display right after the set-up
# would start a display-less one; the keeper, slow to start on a busy
# machine, would then fail to make its window there and no window test
# could show one. A keeper that ended that way is started again (one that
# runs already ends at once: it holds a mutex of its own).
keeper_has_window() {
  VORN_WINE_DISPLAY=1 "$here/wine-run.sh" "$VORN_BUILD_DIR/winerun.exe" \
    "$VORN_BUILD_DIR/dialog_driver.exe" wait-window "vorn test desktop keeper" 2000 \
    </dev/null >/dev/null 2>&1
}
if [ -n "${DISPLAY:-}" ] && [ -f "$VORN_BUILD_DIR/desktop_keeper.exe" ]; then
  tries=0
  while :; do
    (setsid "$WINE" "$VORN_BUILD_DIR/desktop_keeper.exe" </dev/null >/dev/null 2>&1 &)
    if [ ! -f "$VORN_BUILD_DIR/dialog_driver.exe" ] || keeper_has_window; then
      break
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge 30 ]; then
      echo "the desktop keeper shows no window after $tries tries" >&2
      exit 1
    fi
    sleep 1
  done
fi
