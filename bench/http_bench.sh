#!/usr/bin/env bash
# The local server beside Debian's nginx, on loopback, serving the same files:
# requests per second from wrk for 1 KiB, 64 KiB and 1 MiB files and for a
# byte range, then the delay from a publish to its frame on each of 16 open
# overlay streams. Not a test: the figures depend on the machine.
#
# Fair by construction: both servers are confined to the same given cores
# (each core set in turn) and wrk to cores of its own; nginx runs as many
# workers as it has cores, with tcp_nopush on and off; each case alternates
# the two servers (ours first, then nginx first) and the ratio shown is the
# median of the ratios of those back-to-back pairs.
#
#   bench/http_bench.sh                                      # defaults below
#   SERVER_CPUS="0-1 0-6" WRK_CPUS=8-14 ROUNDS=5 DURATION=5s bench/http_bench.sh
#   OURS_BIN=/elsewhere/http_bench_server bench/http_bench.sh   # another build of ours
#   FANOUT_ONLY=1 FANOUT_SERVER_CPUS=10,11 FANOUT_READER_CPUS=12-14 bench/http_bench.sh  # the last part alone
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELDRA_BENCH_BUILD:-$root/build-bench}
duration=${DURATION:-5s}
# The core sets the servers get, one after the other (taskset lists), and wrk's own.
server_cpu_sets=${SERVER_CPUS:-"0-1 0-6"}
wrk_cpus=${WRK_CPUS:-8-14}
# At most the server's 32 handler slots: each connection has one request in flight.
connections=${CONNECTIONS:-32}
nopush_modes=${TCP_NOPUSH:-"on off"}
frames=${FRAMES:-2000}
rounds=${ROUNDS:-4}

"$root/scripts/install-deps.sh" --bench

# fetch <url> [range]: the body on standard output; fails on an error status.
fetch() {
  python3 - "$@" <<'PY'
import sys, urllib.request
req = urllib.request.Request(sys.argv[1])
if len(sys.argv) > 2:
    req.add_header("Range", sys.argv[2])
with urllib.request.urlopen(req, timeout=5) as r:
    sys.stdout.buffer.write(r.read())
PY
}

# cpu_count <taskset list>: how many cores it names ("0-1,4" gives 3).
cpu_count() {
  python3 -c '
import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    n += int(b or a) - int(a) + 1
print(n)' "$1"
}
wrk_threads=$(cpu_count "$wrk_cpus")

bench_bin=${OURS_BIN:-}
if [ -z "$bench_bin" ]; then
  echo "building http_bench_server (Release) in $build ..." >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELDRA_BENCH=ON -DPELDRA_UI=OFF \
    -DPELDRA_TESTS=OFF >/dev/null
  cmake --build "$build" --target http_bench_server -j3 >/dev/null
  bench_bin="$build/bench/server/http_bench_server"
fi

# Publish-to-overlay latency: the server and the publisher on FANOUT_SERVER_CPUS,
# the 16 reading threads on FANOUT_READER_CPUS (each unpinned when empty).
run_fanout() {
  local pin=()
  [ -n "${FANOUT_SERVER_CPUS:-}" ] && pin=(taskset -c "$FANOUT_SERVER_CPUS")
  "${pin[@]}" "$bench_bin" fanout "$frames" "${FANOUT_READER_CPUS:-}"
}
if [ "${FANOUT_ONLY:-0}" = 1 ]; then
  run_fanout
  exit 0
fi

work=$(mktemp -d /tmp/peldra-http-bench.XXXXXX)
chmod 755 "$work"
ours_pid=""
nginx_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The same bytes for both, under names the router serves.
mkdir -p "$work/ui"
head -c 1024 /dev/urandom >"$work/ui/scene.css"
head -c 65536 /dev/urandom >"$work/ui/overlay.bundle.js"
head -c 1048576 /dev/urandom >"$work/ui/latin.woff2"
chmod 644 "$work/ui"/*
range="bytes=100000-599999"

start_ours() {
  taskset -c "$1" "$bench_bin" serve "$work/ui" >"$work/ours.txt" &
  ours_pid=$!
  for _ in $(seq 100); do [ -s "$work/ours.txt" ] && break; sleep 0.05; done
  read -r ours_port key <"$work/ours.txt"
}
stop_ours() {
  kill "$ours_pid" 2>/dev/null || true
  wait "$ours_pid" 2>/dev/null || true
  ours_pid=""
  rm -f "$work/ours.txt"
}

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
csp="default-src 'self';img-src 'self' data: blob: https://*.tiktokcdn.com https://*.tiktokcdn-us.com https://*.tiktokcdn-eu.com;connect-src 'self' ws://127.0.0.1:4455;style-src 'self' 'unsafe-inline';frame-ancestors 'none';base-uri 'none';object-src 'none';form-action 'none'"

# start_nginx <cores> <tcp_nopush on|off>: as many workers as it has cores.
start_nginx() {
  rm -rf "$work/nginx"
  mkdir -p "$work/nginx/root/$key" "$work/nginx/tmp" "$work/nginx/logs"
  cp "$work/ui"/* "$work/nginx/root/$key/"
  chmod -R a+rX "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes $(cpu_count "$1");
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush $2;
  tcp_nodelay on;
  keepalive_requests 10000000;
  keepalive_timeout 60s;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  types { text/css css; text/javascript js; font/woff2 woff2; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/root;
    # The same response headers as ours, so both send about as many bytes.
    add_header Cache-Control no-store;
    add_header Referrer-Policy no-referrer;
    add_header X-Content-Type-Options nosniff;
    add_header Content-Security-Policy "$csp";
  }
}
CONF
  taskset -c "$1" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    fetch "http://127.0.0.1:$nginx_port/$key/scene.css" >/dev/null 2>&1 && break
    sleep 0.05
  done
}
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}

# Both must answer the same bytes before they are timed.
check_same() {
  for f in scene.css overlay.bundle.js latin.woff2; do
    cmp -s <(fetch "http://127.0.0.1:$ours_port/$key/$f") "$work/ui/$f" || { echo "ours: wrong $f" >&2; exit 1; }
    cmp -s <(fetch "http://127.0.0.1:$nginx_port/$key/$f") "$work/ui/$f" || { echo "nginx: wrong $f" >&2; exit 1; }
  done
  for p in "$ours_port" "$nginx_port"; do
    n=$(fetch "http://127.0.0.1:$p/$key/latin.woff2" "$range" | wc -c)
    [ "$n" -eq 500000 ] || { echo "range on port $p gave $n bytes" >&2; exit 1; }
  done
}

# One wrk run: "<requests/s> <bytes/s> <non-2xx answers> <socket errors>".
run_wrk() {
  local url=$1
  shift
  taskset -c "$wrk_cpus" wrk -t"$wrk_threads" -c"$connections" -d"$duration" "$@" "$url" | python3 -c '
import re, sys
text = sys.stdin.read()
units = {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}
rps = re.search(r"^Requests/sec:\s+([\d.]+)", text, re.M).group(1)
m = re.search(r"^Transfer/sec:\s+([\d.]+)(\w+)", text, re.M)
bps = float(m.group(1)) * units[m.group(2)]
bad = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errs = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
print(rps, int(bps), bad.group(1) if bad else 0, sum(map(int, errs.groups())) if errs else 0)'
}

median() { python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

cases=(
  "1 KiB|scene.css|"
  "64 KiB|overlay.bundle.js|"
  "1 MiB|latin.woff2|"
  "range 500 kB of 1 MiB|latin.woff2|$range"
)
printf '\nwrk -t%s -c%s -d%s on cores %s; nginx %s; %s alternating rounds per case\n' \
  "$wrk_threads" "$connections" "$duration" "$wrk_cpus" "$(nginx -v 2>&1 | sed 's/.*\///')" "$rounds"
printf '%-8s %-7s %-22s %12s %12s %15s\n' "cores" "nopush" "case" "ours req/s" "nginx req/s" "ratio (median)"
for cpus in $server_cpu_sets; do
  start_ours "$cpus"
  for nopush in $nopush_modes; do
    start_nginx "$cpus" "$nopush"
    check_same
    for c in "${cases[@]}"; do
      IFS='|' read -r label file rng <<<"$c"
      args=()
      [ -n "$rng" ] && args=(-H "Range: $rng")
      ours_r=() ng_r=() ratios=() note=""
      for round in $(seq "$rounds"); do
        # Alternate who goes first, so that neither always meets a warmer machine.
        if [ $((round % 2)) -eq 1 ]; then order="ours nginx"; else order="nginx ours"; fi
        for who in $order; do
          if [ "$who" = ours ]; then port=$ours_port; else port=$nginx_port; fi
          read -r r _ bad errs <<<"$(run_wrk "http://127.0.0.1:$port/$key/$file" "${args[@]}")"
          [ "$bad" != 0 ] && note="$note $who non-2xx=$bad"
          [ "$errs" != 0 ] && note="$note $who socket-errors=$errs"
          if [ "$who" = ours ]; then o=$r; ours_r+=("$r"); else n=$r; ng_r+=("$r"); fi
        done
        ratios+=("$(python3 -c "print($o / $n)")")
      done
      printf '%-8s %-7s %-22s %12.0f %12.0f %14.2fx%s\n' "$cpus" "$nopush" "$label" "$(median "${ours_r[@]}")" \
        "$(median "${ng_r[@]}")" "$(median "${ratios[@]}")" "$note"
    done
    stop_nginx
  done
  stop_ours
done

echo
run_fanout
