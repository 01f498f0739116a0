#!/usr/bin/env bash
# Builds the obs-websocket reader fuzz target with clang (ASan + UBSan) and runs it.
#   tests/obs/fuzz/run.sh [seconds per job, default 300] [jobs, default 2]
# Crash inputs are written to tests/obs/regressions/, where the reader's
# regression test replays them on every ctest run; keep them once the fault
# is fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Seeds: obs-websocket's own message shapes, and every input that once broke the readers.
exec "$here/../../fuzz/run-target.sh" --corpus "${PELDRA_FUZZ_BUILD_DIR:-$here/../../../build-fuzz}/obs-corpus" \
  --seeds "$here/seeds" obs obs_fuzz "${1:-300}" "${2:-2}"
