#!/bin/sh
# CTest clean-up fixture: ends this build tree's wineserver (and with it
# every Wine process of the prefix) and its Xvfb, by their own handles only.
. "$(dirname "$0")/wine-env.sh"
"$WINESERVER" -k </dev/null >/dev/null 2>&1
"$WINESERVER" -w </dev/null >/dev/null 2>&1
if [ -s "$VORN_BUILD_DIR/xvfb.pid" ]; then
  kill "$(cat "$VORN_BUILD_DIR/xvfb.pid")" 2>/dev/null
  rm -f "$VORN_BUILD_DIR/xvfb.pid" "$VORN_BUILD_DIR/xvfb.display"
fi
exit 0
