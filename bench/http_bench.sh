#!/usr/bin/env bash
# The local server beside Debian's nginx, on loopback, serving the same files:
# requests and bytes per second from wrk for 1 KiB, 64 KiB and 1 MiB files and
# for a byte range, then the delay from a publish to its frame on each of 16
# open overlay streams. Not a test: the figures depend on the machine.
#
#   bench/http_bench.sh                 # defaults below
#   DURATION=10s CONNECTIONS=16 NGINX_WORKERS=auto bench/http_bench.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELDRA_BENCH_BUILD:-$root/build-bench}
duration=${DURATION:-5s}
threads=${THREADS:-4}
# At most the server's 32 handler slots: each connection has one request in flight.
connections=${CONNECTIONS:-32}
nginx_workers=${NGINX_WORKERS:-1}
frames=${FRAMES:-2000}
# Each case runs this many times, ours and nginx in turn; medians are shown.
rounds=${ROUNDS:-3}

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

echo "building http_bench_server (Release) in $build ..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELDRA_BENCH=ON -DPELDRA_UI=OFF \
  -DPELDRA_TESTS=OFF >/dev/null
cmake --build "$build" --target http_bench_server -j8 >/dev/null
bench_bin="$build/bench/server/http_bench_server"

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

"$bench_bin" serve "$work/ui" >"$work/ours.txt" &
ours_pid=$!
for _ in $(seq 100); do [ -s "$work/ours.txt" ] && break; sleep 0.05; done
read -r ours_port key <"$work/ours.txt"

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/root/$key" "$work/nginx/tmp" "$work/nginx/logs"
cp "$work/ui"/* "$work/nginx/root/$key/"
chmod -R a+rX "$work/nginx"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
csp="default-src 'self';img-src 'self' data: blob: https://*.tiktokcdn.com https://*.tiktokcdn-us.com https://*.tiktokcdn-eu.com;connect-src 'self' ws://127.0.0.1:4455;style-src 'self' 'unsafe-inline';frame-ancestors 'none';base-uri 'none';object-src 'none';form-action 'none'"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes $nginx_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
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
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  fetch "http://127.0.0.1:$nginx_port/$key/scene.css" >/dev/null 2>&1 && break
  sleep 0.05
done

# Both must answer the same bytes before they are timed.
for f in scene.css overlay.bundle.js latin.woff2; do
  cmp -s <(fetch "http://127.0.0.1:$ours_port/$key/$f") "$work/ui/$f" || { echo "ours: wrong $f" >&2; exit 1; }
  cmp -s <(fetch "http://127.0.0.1:$nginx_port/$key/$f") "$work/ui/$f" || { echo "nginx: wrong $f" >&2; exit 1; }
done
range="bytes=100000-599999"
for p in "$ours_port" "$nginx_port"; do
  n=$(fetch "http://127.0.0.1:$p/$key/latin.woff2" "$range" | wc -c)
  [ "$n" -eq 500000 ] || { echo "range on port $p gave $n bytes" >&2; exit 1; }
done

# One wrk run: "<requests/s> <bytes/s> <non-2xx answers> <socket errors>".
run_wrk() {
  local url=$1
  shift
  wrk -t"$threads" -c"$connections" -d"$duration" "$@" "$url" | python3 -c '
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
human() { python3 -c 'import sys; v = float(sys.argv[1]); print(f"{v / 2**30:.2f} GiB" if v >= 2**30 else f"{v / 2**20:.1f} MiB")' "$1"; }

printf '\nwrk -t%s -c%s -d%s on 127.0.0.1, median of %s runs each; nginx %s with worker_processes %s\n' \
  "$threads" "$connections" "$duration" "$rounds" "$(nginx -v 2>&1 | sed 's/.*\///')" "$nginx_workers"
printf '%-22s %12s %12s %12s %12s %7s\n' "case" "ours req/s" "ours B/s" "nginx req/s" "nginx B/s" "ratio"
cases=(
  "1 KiB|scene.css|"
  "64 KiB|overlay.bundle.js|"
  "1 MiB|latin.woff2|"
  "range 500 kB of 1 MiB|latin.woff2|$range"
)
for c in "${cases[@]}"; do
  IFS='|' read -r label file rng <<<"$c"
  args=()
  [ -n "$rng" ] && args=(-H "Range: $rng")
  ours_r=() ours_b=() ng_r=() ng_b=() note=""
  for _ in $(seq "$rounds"); do
    read -r r b bad errs <<<"$(run_wrk "http://127.0.0.1:$ours_port/$key/$file" "${args[@]}")"
    ours_r+=("$r") ours_b+=("$b")
    [ "$bad" != 0 ] && note="$note ours non-2xx=$bad"
    [ "$errs" != 0 ] && note="$note ours socket-errors=$errs"
    read -r r b bad errs <<<"$(run_wrk "http://127.0.0.1:$nginx_port/$key/$file" "${args[@]}")"
    ng_r+=("$r") ng_b+=("$b")
    [ "$bad" != 0 ] && note="$note nginx non-2xx=$bad"
  done
  o=$(median "${ours_r[@]}") n=$(median "${ng_r[@]}")
  ratio=$(python3 -c "print(f'{$o / $n:.2f}x')")
  printf '%-22s %12.0f %12s %12.0f %12s %7s%s\n' "$label" "$o" "$(human "$(median "${ours_b[@]}")")" "$n" \
    "$(human "$(median "${ng_b[@]}")")" "$ratio" "$note"
done

echo
"$bench_bin" fanout "$frames"
