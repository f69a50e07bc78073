#!/bin/sh
# Makes the test certificate authority in the build tree (tools/test_ca.py
# keeps one that still has days to run) and adds its root to the Wine
# prefix's own Root store through the addroot fixture.
# Usage: test_ca.sh PYTHON3 CA_DIR BUILD_DIR
set -eu
python3=$1
ca_dir=$2
build_dir=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
"$python3" "$source_dir/tools/test_ca.py" "$ca_dir"
exec /usr/bin/env VORN_BUILD_DIR="$build_dir" "$source_dir/cmake/wine-run.sh" \
  "$build_dir/winerun.exe" "$build_dir/addroot.exe" "$ca_dir/ca.der"
