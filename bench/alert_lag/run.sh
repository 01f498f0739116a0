#!/usr/bin/env bash
# The alert lag in a busy room: the LIVE simulator's "busy" scenario drives the
# real program (test profile, scripted desktop) with the studio page and the
# alerts overlay in Debian's headless Chromium, for ten minutes by default. It
# records when each alert's event reached the studio and when the overlay put
# the alert on screen, and prints p50, p95 and max of that lag with how many
# alerts were shown, folded into others and dropped. Not a test: the figures
# depend on the machine. Goal: p95 under 5 s, max under 15 s.
#
#   bench/alert_lag/run.sh                       # 10 minutes at 0.1 s a frame
#   bench/alert_lag/run.sh --minutes 2 --pace 0.05
#
# Builds nothing: run scripts/build.sh first (PELDRA_BUILD_DIR picks the build folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PELDRA_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
[ -x "$build/peldra-studio" ] || { echo "alert_lag: no $build/peldra-studio; run scripts/build.sh first" >&2; exit 1; }
out=$(mktemp -d -t peldra-alert-lag-XXXXXX)
trap 'rm -rf "$out"' EXIT
PELDRA_STUDIO_BIN=$build/peldra-studio \
PELDRA_LIVE_SIM=$root/tools/live-sim/live_sim.py \
PELDRA_UI_DIR=$build/ui \
PELDRA_UI_MODULES=$root/ui/node_modules \
PELDRA_TEST_OUT=$out \
  node "$root/bench/alert_lag/run.mjs" "$@"
