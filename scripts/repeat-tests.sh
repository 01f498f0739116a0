#!/usr/bin/env bash
# Runs the whole suite again and again on two cores, as a small CI machine
# would, and reports each run, every failure and the slowest tests.
#
#   scripts/repeat-tests.sh [-n RUNS] [--cores LIST] [--side-by-side K] [--no-build]
#
#   -n RUNS            how many runs (default 10)
#   --cores LIST       the cores one run is confined to (default 0,1)
#   --side-by-side K   K runs at a time, each on two cores of its own (0,1 then
#                      2,3 …), in a network and mount namespace of its own so
#                      that fixed ports and output folders never meet (root only)
#   --no-build         use the build as it is
#
# Not a test: a run of 10 takes about 10 times the suite. Logs are kept in
# $build/repeat/<run>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PELDRA_BUILD_DIR:-build}
runs=10 cores=0,1 side=1 rebuild=1
while [ $# -gt 0 ]; do
  case $1 in
    -n) runs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --side-by-side) side=$2; shift 2 ;;
    --no-build) rebuild=0; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$side" -gt 1 ] && [ "$(id -u)" != 0 ]; then
  echo "--side-by-side needs root (unshare -mn)" >&2
  exit 2
fi
[ "$rebuild" = 1 ] && scripts/build.sh
[ -d "$build" ] || { echo "no build in $build" >&2; exit 2; }
out="$build/repeat"
rm -rf "$out"
mkdir -p "$out"
abs_build=$(cd "$build" && pwd)

# One run: ctest confined to `cores`, with a virtual display when there is none.
one_run() {
  local n=$1 cpus=$2 log="$out/$1.log"
  local count
  count=$(taskset -c "$cpus" nproc)
  local inner="ctest --test-dir '$abs_build' --output-on-failure --parallel $count --timeout 600"
  if [ -z "${DISPLAY:-}" ]; then
    inner="xvfb-run -a -s '-screen 0 1920x1080x24' $inner"
  fi
  local wrap=()
  if [ "$side" -gt 1 ]; then
    # Private loopback for the fixed port range; private output folders so the
    # screenshots and stand-in files of one run never meet another's.
    local dirs="" d
    for d in ui-test e2e tests/control/phone-screens package; do
      mkdir -p "$abs_build/$d"
      dirs="$dirs mount -t tmpfs tmpfs '$abs_build/$d' &&"
    done
    inner="ip link set lo up && $dirs $inner"
    wrap=(unshare -mn --propagation private)
  fi
  local start=$SECONDS rc
  taskset -c "$cpus" "${wrap[@]}" sh -c "$inner" >"$log" 2>&1 && rc=0 || rc=$?
  echo "$rc $((SECONDS - start))" >"$out/$n.result"
}

# The core list of slot i when runs go side by side: two cores each.
slot_cores() {
  if [ "$side" -gt 1 ]; then echo "$((2 * $1)),$((2 * $1 + 1))"; else echo "$cores"; fi
}

n=0
while [ $n -lt "$runs" ]; do
  pids=()
  for ((i = 0; i < side && n < runs; i++)); do
    n=$((n + 1))
    one_run "$n" "$(slot_cores $i)" &
    pids+=($!)
  done
  wait "${pids[@]}"
done

passed=0
for ((i = 1; i <= runs; i++)); do
  read -r rc secs <"$out/$i.result"
  summary=$(grep -E '^[0-9]+% tests passed' "$out/$i.log" || echo "no summary")
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    printf 'run %2d: passed in %d:%02d  (%s)\n' "$i" $((secs / 60)) $((secs % 60)) "$summary"
  else
    printf 'run %2d: FAILED in %d:%02d  (%s)\n' "$i" $((secs / 60)) $((secs % 60)) "$summary"
    sed -n '/The following tests FAILED/,/Errors while running/p' "$out/$i.log" | grep -E '^\s+[0-9]+ - ' | sed 's/^/        /'
  fi
done
echo "$passed of $runs runs passed"
echo "slowest tests (longest time seen in any run):"
cat "$out"/*.log | sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+[^0-9]*([0-9.]+) sec$/\2 \1/p' |
  sort -k2,2 -k1,1rn | awk '!seen[$2]++' | sort -rn | head -15 | awk '{printf "  %8.1f s  %s\n", $1, $2}'
[ "$passed" = "$runs" ]
