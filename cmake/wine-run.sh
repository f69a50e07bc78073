#!/bin/sh
# Runs a Windows program under this build tree's Wine prefix. Console tests
# get no display; tests that set VORN_WINE_DISPLAY=1 get the build's Xvfb.
. "$(dirname "$0")/wine-env.sh"
if [ "${VORN_WINE_DISPLAY:-0}" = 1 ] && [ -s "$VORN_BUILD_DIR/xvfb.display" ]; then
  DISPLAY=":$(cat "$VORN_BUILD_DIR/xvfb.display")"
  export DISPLAY
else
  unset DISPLAY
fi
exec "$WINE" "$@"
