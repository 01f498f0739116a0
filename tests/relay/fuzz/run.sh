#!/usr/bin/env bash
# Builds the IRC line fuzz target with clang (ASan + UBSan) and runs it.
#   tests/relay/fuzz/run.sh [seconds per job, default 300] [jobs, default 2]
# Crash inputs are written to tests/relay/regressions/, where the relay's
# regression test replays them on every ctest run; keep them once the fault
# is fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${PELDRA_FUZZ_BUILD_DIR:-$here/../../../build-live/fuzz-clang}
# Seeds: Twitch's own line formats, and every input that once broke the readers.
exec "$here/../../fuzz/run-target.sh" --build "$build" --corpus "$build/relay-corpus" \
  --seeds "$here/seeds" relay relay_fuzz "${1:-300}" "${2:-2}"
