# Sourced by the Wine scripts: this build tree's prefix and quiet Wine.
: "${VORN_BUILD_DIR:?VORN_BUILD_DIR must name the build tree}"
export WINEPREFIX="$VORN_BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
