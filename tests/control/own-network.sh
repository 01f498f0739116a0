#!/bin/sh
# Runs a command in a network namespace of its own where it can (as root), so
# the veth pairs a LAN test makes never reach the browsers of tests running
# beside it: Chromium drops requests in flight with ERR_NETWORK_CHANGED when an
# interface comes or goes.
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
