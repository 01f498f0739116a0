#!/usr/bin/env bash
# Shows live events flowing without a TikTok account or the internet: builds,
# starts the LIVE simulator (tools/live-sim) with a room that never gets quiet,
# and starts the studio pointed at it, in a throwaway test profile that leaves
# your own data alone. The studio opens with the simulator's account name in
# its TikTok field and connects by itself. Closing the studio window (or Ctrl+C
# here) stops both.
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
trap 'exit 130' INT TERM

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
# A JSON value from a Python expression over the user name (sys.argv[1]).
json() { "$python" -c "import json, sys; print(json.dumps($1))" "$user"; }

# One IPC command the way the studio page sends it: from the page's own origin.
ipc() {
  "$python" - "$studio_url" "$1" "$2" <<'PY'
import sys, urllib.request
page, name, body = sys.argv[1:4]
origin = "/".join(page.split("/")[:3])
key = page.split("/")[3]
request = urllib.request.Request(origin + "/" + key + "/" + name, data=body.encode(), method="POST",
                                 headers={"Origin": origin, "Content-Type": "application/json"})
urllib.request.urlopen(request, timeout=10).read()
PY
}

# Whether the simulator has been asked for the room (someone pressed Connect), within $1 tenths of a second.
looked_up() {
  for _ in $(seq "$1"); do
    grep -q '"event": "lookup"' "$work/sim.log" && return 0
    sleep 0.1
  done
  return 1
}

"$python" tools/live-sim/live_sim.py --forever --pace 1.2 "$@" >"$work/sim.log" 2>"$work/sim.err" &
sim_pid=$!
if ! sim=$(first_line "$work/sim.log" "$sim_pid"); then
  echo "demo: the simulator did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
user=$(field "$sim" user)

# Its test profile (a fresh data root under TMPDIR) goes with the rest when the demo ends.
mkdir "$work/tmp"
TMPDIR="$work/tmp" SSL_CERT_FILE=$(field "$sim" ca) PELDRA_TEST_RESOLVE=$(field "$sim" resolve) \
  "$build/peldra-studio" --test-profile >"$work/studio.log" 2>"$work/studio.err" &
studio_pid=$!
if ! line=$(first_line "$work/studio.log" "$studio_pid"); then
  echo "demo: the studio did not start:" >&2
  cat "$work/studio.err" >&2
  exit 1
fi
studio_url=$(field "$line" studio)
overlay_url=$(field "$line" overlay)

# The profile is new and empty: give it the settings a streamer would have made,
# the account name and "connect at start", while the window is still opening.
# The page then fills in its name field and connects the way a click would.
seeded=no
ipc save "$(json '{"username": sys.argv[1], "autoConnect": True}')" 2>/dev/null && seeded=yes
how=page
if [ $seeded = no ] || ! looked_up 80; then
  # The page read its settings before they arrived: connect for it.
  how=demo
  ipc connect "$(json 'sys.argv[1]')" 2>/dev/null || how=none
fi

echo
if [ $how = none ]; then
  echo "  The LIVE simulator is running on this machine. In the studio, type this"
  echo "  TikTok name in the \"Camera TikTok\" field and press Conectează:"
  echo
  echo "      $user"
else
  echo "  The LIVE simulator is running on this machine, and the studio is connected"
  echo "  to its room as"
  echo
  echo "      $user"
  echo
  echo "  Chat, gifts, likes, joins, follows, shares, subscriptions and battles arrive"
  echo "  on their own in the feed on the right; the alerts queue under \"Pe ecran\"."
  if [ $how = page ]; then
    echo "  The name is in the \"Camera TikTok\" field: press Deconectează, then"
    echo "  Conectează, to do it yourself."
  else
    echo "  To do it yourself: press Deconectează, type the name above in the"
    echo "  \"Camera TikTok\" field and press Conectează."
  fi
fi
echo "  Any other name is an account that is not live."
echo
echo "  Overlays (open in a browser, or add to OBS as a 1920×1080 browser source):"
echo "      ${overlay_url}overlay.html?view=all"
echo "  Other views: top, pk, goal, game, alerts, battle, mascot, audience."
echo
echo "  Close the studio window or press Ctrl+C here to stop."
echo
status=0
wait "$studio_pid" || status=$?
if [ $status -ne 0 ]; then
  echo "demo: the studio ended with status $status:" >&2
  tail -n 20 "$work/studio.err" >&2
fi
exit $status
