#!/usr/bin/env bash
# Builds one of the server's fuzz targets with clang (ASan + UBSan) and runs it.
#   tests/server/fuzz/run.sh http|range [seconds per job, default 300] [jobs, default 2]
# http_fuzz serves each input on a loopback connection of its own (port 0).
# Crash inputs are written to tests/server/regressions/<target>-*, where the
# regression test replays them on every ctest run; keep them once the fault is fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
target=${1:?usage: $0 http|range [seconds] [jobs]}
seconds=${2:-300}
jobs=${3:-2}
build=${PELDRA_FUZZ_BUILD_DIR:-$root/build-fuzz}
case "$target" in
  http) max_len=16384 ;;
  range) max_len=256 ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh" --fuzz
cmake -S "$root" -B "$build" -G Ninja -DPELDRA_FUZZ=ON -DPELDRA_UI=OFF -DPELDRA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" --target "${target}_fuzz"

corpus="$build/$target-corpus"
mkdir -p "$corpus"
if [ "$target" = http ]; then
  # Seeds: one request of each kind the handler tells apart.
  seed() { printf '%b' "$2" > "$corpus/seed-$1"; }
  seed get 'GET /file HTTP/1.1\r\nHost: x\r\nRange: bytes=2-5\r\n\r\nGET /file/empty HTTP/1.1\r\nHost: x\r\n\r\n'
  seed post 'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\ntrue'
  seed chunked 'POST /stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4;a=b\r\ntrue\r\n0\r\nX-T: 1\r\n\r\n'
  seed small 'POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n0123456789abcdef0123456789abcdef\r\n0\r\n\r\n'
  seed unread 'POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /raw HTTP/1.1\r\nHost: x\r\n\r\n'
  seed continue 'POST /body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}'
  seed http10 'GET /file HTTP/1.0\r\nConnection: keep-alive\r\n\r\nHEAD /file HTTP/1.1\r\nHost: x\r\nRange: bytes=-3\r\n\r\n'
else
  seed() { printf '%b' "$2" > "$corpus/seed-$1"; }
  seed a '\x20bytes=0-4'
  seed b '\x41bytes=-10'
  seed c '\xc1bytes=5-'
fi
for kept in "$here"/../regressions/"$target"-*; do
  [ -f "$kept" ] && cp -n "$kept" "$corpus"/
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each target's job logs (fuzz-<n>.log) in a folder of its own.
mkdir -p "$build/$target-logs"
cd "$build/$target-logs"
exec "$build/tests/server/fuzz/${target}_fuzz" "$corpus" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -max_len="$max_len" -rss_limit_mb=4096 -artifact_prefix="$here/../regressions/$target-" -print_final_stats=1
