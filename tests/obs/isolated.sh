#!/bin/sh
# Runs an OBS test process in a network of its own where it can (see
# tests/control/own-network.sh: OBS's update checks then reach nothing), on a
# D-Bus session of its own with an unlocked, empty keyring in a private home,
# so the secret store tests reach a real Secret Service and never the desktop's.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf peldra | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$0" "$@"' "$here/../control/own-network.sh" "$@"
