#!/usr/bin/env bash
# Builds the obs-websocket reader fuzz target with clang (ASan + UBSan) and runs it.
#   tests/obs/fuzz/run.sh [seconds per job, default 300] [jobs, default 2]
# Crash inputs are written to tests/obs/regressions/, where the reader's
# regression test replays them on every ctest run; keep them once the fault
# is fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:-300}
jobs=${2:-2}
build=${PELDRA_FUZZ_BUILD_DIR:-$root/build-fuzz}

"$root/scripts/install-deps.sh" --fuzz
cmake -S "$root" -B "$build" -G Ninja -DPELDRA_FUZZ=ON -DPELDRA_UI=OFF -DPELDRA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" --target obs_fuzz

corpus="$build/obs-corpus"
mkdir -p "$corpus"
# Seeds: obs-websocket's own message shapes, and every input that once broke the readers.
cp -n "$here"/seeds/* "$corpus"/ 2>/dev/null || true
cp -n "$here"/../regressions/* "$corpus"/ 2>/dev/null || true

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
exec "$build/tests/obs/fuzz/obs_fuzz" "$corpus" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -max_len=16384 -rss_limit_mb=4096 -artifact_prefix="$here/../regressions/" -print_final_stats=1
