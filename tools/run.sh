#!/bin/sh
# The demo: a real update, end to end, on this machine only. Builds the
# updater as a vendor configures a build (preset win64-demo: update sites on
# loopback, the demo signer pinned), makes a demo installation of a portable
# browser 1.0.0.0 under Wine with the updater in its folder and a plug-in,
# makes release 1.1.0.0 with the release kit (signed by a demo signer whose
# root only the demo's Wine prefix trusts), serves it with nginx and the
# kit's configuration, runs the updater and says what happened. The last
# line is "vorn_updater.exe exit code: N (meaning)": 0 the first time, 4 when
# run again (the installation is then up to date). Installs what a fresh
# Debian 12 machine lacks.
#
#   tools/run.sh            run the updater against the demo installation
#   tools/run.sh --fresh    make the demo installation anew first
# Further arguments go to the updater. With DISPLAY set (an X server) the
# updater shows its window and asks before installing.
#
# Everything runs in a network namespace of its own with nothing but
# loopback (tools/private-loopback.sh): nginx listens on 127.0.0.1:443 and
# 127.0.0.2:443 there, and no traffic leaves the machine.
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The demo's answer key, before configuring: the build checks the answers
# with its public key (VORN_ANSWER_KEYS of the preset).
/usr/bin/python3 tools/demo.py --make-answer-key
cmake --preset win64-demo >/dev/null
cmake --build --preset win64-demo
exec tools/private-loopback.sh /usr/bin/python3 tools/demo.py "$@"
