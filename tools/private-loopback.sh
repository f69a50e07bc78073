#!/bin/sh
# Runs a command in a network namespace of its own that has nothing but
# loopback (127.0.0.0/8, up), so that it may listen on the update sites'
# ports 127.0.0.1:443 and 127.0.0.2:443 without meeting any other program of
# the machine, and nothing it sends leaves the machine.
#
#   tools/private-loopback.sh COMMAND [ARGUMENT...]
#   tools/private-loopback.sh --check     exit 0 when a namespace can be made
#
# As root: a network namespace (unshare --net); the command stays root and
# can hand work to other users (nginx's workers, squid), as on a server.
# As any other user: a user namespace whose root brings loopback up and lets
# every user of the namespace bind ports below 1024 (a setting of that
# network namespace only), then, in a nested user namespace, the command as
# the invoking user again (uid and gid mapped to themselves): programs that
# behave differently for root (nginx, squid, file permissions) see the same
# ordinary user as outside. Exits 125 when no namespace can be made (a
# container without user namespaces, say).
set -eu
usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  "") usage >&2; exit 2 ;;
esac
if [ "$(id -u)" -eq 0 ]; then
  outer="unshare --net"
  inner=""
else
  outer="unshare --user --map-root-user --net"
  inner="unshare --user --map-user=$(id -u) --map-group=$(id -g) --"
fi
if ! $outer true 2>/dev/null; then
  echo "private-loopback: cannot make a network namespace ($outer)" >&2
  exit 125
fi
if [ "$1" = "--check" ]; then
  exit 0
fi
# $inner is split into words on purpose (empty for root).
VORN_INNER="$inner" exec $outer sh -c '
  set -e
  ip link set lo up
  if [ -n "$VORN_INNER" ]; then
    sysctl -qw net.ipv4.ip_unprivileged_port_start=0
  fi
  inner=$VORN_INNER
  unset VORN_INNER
  exec $inner "$@"
' private-loopback "$@"
