#!/usr/bin/env bash
# The studio through a long evening in the real WebKitGTK window on a virtual
# display: logs the window's process tree PSS and CPU per studio section every
# minute, beside an empty WebKitGTK window of the same size.
#   bench/soak/run.sh [--minutes 60] [--pace 1.2] [--out soak.jsonl]
# Needs a built tree (PELDRA_BUILD_DIR, default build) and xdotool (installed
# here when missing) to press the studio's section buttons.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v xdotool >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends xdotool
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/soak/soak.py "$@"
