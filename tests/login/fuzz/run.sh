#!/usr/bin/env bash
# Builds the sign-in readers' fuzz target with clang (ASan + UBSan) and runs it.
#   tests/login/fuzz/run.sh [seconds, default 300] [jobs, default 2]
# Crash inputs are written to tests/login/regressions/, where the sign-in's
# regression test replays them on every ctest run; keep them once fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../fuzz/run-target.sh" --build-jobs 3 --corpus "${PELDRA_FUZZ_BUILD_DIR:-$here/../../../build-fuzz}/corpus/login" \
  --seeds "$here/seeds" login login_fuzz "${1:-300}" "${2:-2}"
