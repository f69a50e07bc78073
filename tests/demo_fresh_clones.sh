#!/bin/sh
# The README's first command as a newcomer runs it: tools/run.sh in a fresh
# clone of this checkout's HEAD, in a folder only its user may enter, twice:
# the demo installation is updated (exit code 0), then up to date (4). Run
# as this user; when run as root, also as an unprivileged user of its own
# (setpriv to an unused uid with a 0700 home of its own holding a copy of
# the clone that it owns). Prints how long each took; exit 1 if any run
# ended otherwise.
#
#   tests/demo_fresh_clones.sh [--help]
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
source=$(cd "$(dirname "$0")/.." && pwd)
status=0
made=""
trap 'rm -rf $made' EXIT

# demo_twice WHO FOLDER [COMMAND PREFIX...]: tools/run.sh in FOLDER/clone,
# twice, through the prefix (which runs it as another user).
demo_twice() {
  who=$1 folder=$2
  shift 2
  began=$(date +%s)
  for expected in "0 (updated)" "4 (up to date"; do
    log="$folder/run.log"
    "$@" sh -c 'cd "$1/clone" && exec tools/run.sh' demo "$folder" >"$log" 2>&1 || true
    last=$(tail -n 1 "$log")
    case "$last" in
      "vorn_updater.exe exit code: $expected"*) echo "$who: $last" ;;
      *)
        echo "FAILED $who: expected exit code $expected; the run said:"
        sed 's/^/  /' "$log"
        status=1
        return
        ;;
    esac
  done
  echo "$who: both runs took $(( $(date +%s) - began )) s (the first builds the demo)"
}

mine=$(mktemp -d)  # 0700
made="$made $mine"
git clone -q "$source" "$mine/clone"
demo_twice "$(id -un) in a 0700 folder ($mine)" "$mine"

if [ "$(id -u)" -eq 0 ]; then
  uid=62001
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
    uid=$((uid + 1))
  done
  home=$(mktemp -d)
  made="$made $home"
  git clone -q "$source" "$home/clone"
  chown -R "$uid:$uid" "$home"
  chmod 700 "$home"
  demo_twice "unprivileged uid $uid in its 0700 home ($home)" "$home" \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups env HOME="$home" USER=vorn-demo
else
  echo "(not root: the unprivileged-user run is this one)"
fi
exit $status
