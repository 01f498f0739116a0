#!/usr/bin/env bash
# Builds the webcast fuzz target with clang (ASan + UBSan) and runs it.
#   tests/live/fuzz/run.sh [seconds per job, default 300] [jobs, default 2]
# Crash inputs are written to tests/live/regressions/, where the regression
# test replays them on every ctest run; keep them once the fault is fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${PELDRA_FUZZ_BUILD_DIR:-$root/build-live/fuzz-clang}
corpus="$build/live-corpus"
mkdir -p "$corpus"
# Seeds: the protobuf-encoded test messages, when a test build made them.
for seeds in "$root"/build*/tests/live/fixtures; do
  [ -d "$seeds" ] && find "$seeds" -name '*.bin' -size -64k -exec cp -n {} "$corpus"/ \;
done
exec "$root/tests/fuzz/run-target.sh" --build "$build" --corpus "$corpus" live live_fuzz "${1:-300}" "${2:-2}"
