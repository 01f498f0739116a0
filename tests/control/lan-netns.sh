#!/bin/sh
# A private network for remote deck tests: namespace <name> holds <prefix>.2/24
# on one end of a veth pair, this side keeps <prefix>.1/24 on the other end.
#   lan-netns.sh up <name> <prefix>     e.g. up pd4711 10.213.57
#   lan-netns.sh down <name>
set -eu
case "${1:-}" in
up)
  ns=$2
  prefix=$3
  ip netns add "$ns"
  if ! ip link add "$ns-h" type veth peer name "$ns-n"; then
    ip netns del "$ns"
    exit 1
  fi
  ip link set "$ns-n" netns "$ns"
  ip addr add "$prefix.1/24" dev "$ns-h"
  ip link set "$ns-h" up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$prefix.2/24" dev "$ns-n"
  ip -n "$ns" link set "$ns-n" up
  ;;
down)
  ns=$2
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$ns-h" 2>/dev/null || true
  ;;
*)
  echo "usage: $0 up <name> <prefix> | down <name>" >&2
  exit 2
  ;;
esac
