#!/usr/bin/env bash
# Builds one fuzz target with clang (ASan + UBSan) and runs it on a corpus
# seeded from the kept inputs. The run.sh of each test folder calls it:
#   tests/fuzz/run-target.sh [options] <area> <target> <seconds> <jobs>
# The target is built as tests/<area>/fuzz/<target>. Options:
#   --build DIR        fuzz build folder (default $PELDRA_FUZZ_BUILD_DIR, else build-fuzz)
#   --corpus DIR       the working corpus (default <build>/corpus/<target>)
#   --regressions DIR  where crash inputs are written; its files seed the corpus
#                      (default tests/<area>/regressions)
#   --seeds DIR        one more folder of seed inputs (may be given again)
#   --max-len N        longest input (default 16384)
#   --build-jobs N     build with N jobs (default: cmake's choice)
#   --log FILE         write the fuzzer's output to FILE and report a finding on
#                      stderr instead of failing
#   --no-setup         skip installing, configuring and building (done already)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PELDRA_FUZZ_BUILD_DIR:-$root/build-fuzz}
corpus='' regressions='' max_len=16384 build_jobs=() log='' setup=1
seeds=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --regressions) regressions=$2; shift 2 ;;
    --seeds) seeds+=("$2"); shift 2 ;;
    --max-len) max_len=$2; shift 2 ;;
    --build-jobs) build_jobs=(--parallel "$2"); shift 2 ;;
    --log) log=$2; shift 2 ;;
    --no-setup) setup=0; shift ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 4 ] || { echo "usage: $0 [options] <area> <target> <seconds> <jobs>" >&2; exit 2; }
area=$1 target=$2 seconds=$3 jobs=$4
regressions=${regressions:-$root/tests/$area/regressions}
corpus=${corpus:-$build/corpus/$target}

if [ $setup = 1 ]; then
  "$root/scripts/install-deps.sh" --fuzz
  cmake -S "$root" -B "$build" -G Ninja -DPELDRA_FUZZ=ON -DPELDRA_UI=OFF -DPELDRA_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
  cmake --build "$build" --target "$target" "${build_jobs[@]}"
fi

# libFuzzer refuses an artifact folder that does not exist yet.
mkdir -p "$corpus" "$regressions"
for dir in "${seeds[@]}" "$regressions"; do
  cp -n "$dir"/* "$corpus"/ 2>/dev/null || true
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
run=("$build/tests/$area/fuzz/$target" "$corpus" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs"
  -max_len="$max_len" -rss_limit_mb=4096 -artifact_prefix="$regressions/" -print_final_stats=1)
if [ -n "$log" ]; then
  "${run[@]}" >"$log" 2>&1 || echo "$target: stopped with a finding, see $log" >&2
else
  exec "${run[@]}"
fi
