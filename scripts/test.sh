#!/usr/bin/env bash
# Builds everything and runs every test. Tests that need a display get a
# virtual one when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
build=${PELDRA_BUILD_DIR:-build}
run=(ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"
fi
exec "${run[@]}"
