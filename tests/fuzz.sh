#!/usr/bin/env bash
# Builds the fuzz targets of the outside readers with clang (ASan + UBSan) and
# runs each in turn:
#   tests/fuzz.sh [seconds per target, default 600] [jobs, default 2] [target ...]
# Targets: json_fuzz (command bodies), resolve_fuzz (the resolve override list),
# room_fuzz and gifts_fuzz (TikTok's room lookup and gift list replies),
# bridge_fuzz (event bridge events and overlay reports), phone_fuzz (the phone
# deck's requests), update_fuzz (latest.json and its signed manifest). The
# webcast readers have their own tests/live/fuzz/run.sh.
# Crash inputs are written to tests/<area>/regressions/<target>/, where the
# regression tests replay them on every ctest run; keep them once fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
jobs=${2:-2}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_fuzz resolve_fuzz room_fuzz gifts_fuzz bridge_fuzz phone_fuzz update_fuzz)
build=${PELDRA_FUZZ_BUILD_DIR:-$root/build-fuzz}

"$root/scripts/install-deps.sh" --fuzz
cmake -S "$root" -B "$build" -G Ninja -DPELDRA_FUZZ=ON -DPELDRA_UI=OFF -DPELDRA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" --target "${targets[@]}"

for target in "${targets[@]}"; do
  case $target in
    json_fuzz) area=util; kept=json ;;
    resolve_fuzz) area=net; kept=resolve ;;
    room_fuzz) area=live; kept=room ;;
    gifts_fuzz) area=live; kept=gifts ;;
    bridge_fuzz) area=control; kept=bridge ;;
    phone_fuzz) area=control; kept=phone ;;
    update_fuzz) area=update; kept=latest ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
  "$root/tests/fuzz/run-target.sh" --no-setup --build "$build" --corpus "$build/corpus/$kept" \
    --regressions "$root/tests/$area/regressions/$kept" --log "$build/$target.log" "$area" "$target" "$seconds" "$jobs"
done
