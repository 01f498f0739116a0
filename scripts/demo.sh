#!/usr/bin/env bash
# Shows live events flowing without a TikTok account or the internet: builds,
# starts the LIVE simulator (tools/live-sim) with a room that never gets quiet,
# and starts the studio pointed at it, in a throwaway test profile that leaves
# your own data alone. Closing the studio window stops both.
#
# Options go to the simulator, for instance: scripts/demo.sh --pace 0.5
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
build=${PELDRA_BUILD_DIR:-build}
python=/usr/bin/python3  # Debian's, with python3-protobuf and python3-websockets

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: the studio needs a desktop session (no DISPLAY or WAYLAND_DISPLAY)." >&2
  exit 1
fi

work=$(mktemp -d -t peldra-demo-XXXXXX)
sim_pid=
studio_pid=
cleanup() {
  for pid in $studio_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the file has its first line, while the process lives.
first_line() {
  for _ in $(seq 150); do
    [ -s "$1" ] && { head -n 1 "$1"; return 0; }
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
field() { "$python" -c "import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }

"$python" tools/live-sim/live_sim.py --forever --pace 1.2 "$@" >"$work/sim.log" 2>"$work/sim.err" &
sim_pid=$!
if ! sim=$(first_line "$work/sim.log" "$sim_pid"); then
  echo "demo: the simulator did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
user=$(field "$sim" user)

SSL_CERT_FILE=$(field "$sim" ca) PELDRA_TEST_RESOLVE=$(field "$sim" resolve) \
  "$build/peldra-studio" --test-profile >"$work/studio.log" &
studio_pid=$!
studio_url=
if line=$(first_line "$work/studio.log" "$studio_pid"); then studio_url=$(field "$line" studio); fi

# Connect the way the studio page does (an IPC command from the page's own
# origin), so the events start with nothing to type. Status messages are not
# kept for late listeners, so the page gets a moment to open its event stream.
connected=no
sleep 3
if [ -n "$studio_url" ] && "$python" - "$studio_url" "$user" <<'PY'; then connected=yes; fi
import json, sys, urllib.request
page, user = sys.argv[1], sys.argv[2]
origin = "/".join(page.split("/")[:3])
key = page.split("/")[3]
request = urllib.request.Request(origin + "/" + key + "/connect", data=json.dumps(user).encode(), method="POST",
                                 headers={"Origin": origin, "Content-Type": "application/json"})
urllib.request.urlopen(request, timeout=10).read()
PY

if [ $connected = yes ]; then
  echo
  echo "  The LIVE simulator is running on this machine and the studio is connected to"
  echo "  its room: chat, gifts, likes, follows, shares, subscriptions and battles arrive"
  echo "  on their own. To connect again, type this TikTok name in the studio:"
else
  echo
  echo "  The LIVE simulator is running on this machine. In the studio, type this"
  echo "  TikTok name and connect:"
fi
echo
echo "      $user"
echo
echo "  Any other name is an account that is not live."
[ -n "$studio_url" ] && echo "  Studio page: $studio_url"
echo
wait "$studio_pid"
