#!/bin/sh
# Installs with apt-get what building and testing need and a fresh Debian 12
# machine lacks; does nothing when everything is there.
set -eu
case "${1:-}" in
  -h|--help) echo "usage: tools/install-deps.sh   (no arguments)"; sed -n '2,3p' "$0" | sed 's/^# //'; exit 0 ;;
esac
packages="cmake ninja-build g++ gcc clang libclang-rt-14-dev googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64 xvfb x11-utils x11-apps imagemagick
  fonts-wqy-microhei librsvg2-bin osslsigncode gcab python3 python3-pytest python3-cryptography
  openssl ca-certificates nginx squid wrk curl iproute2"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Debian's nginx and squid packages start system services when installed;
# the tests and the demo run them as their own processes only. Without a
# policy of the machine's own, forbid service starts while installing.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
