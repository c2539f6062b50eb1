#!/usr/bin/env bash
# System calls per ranged request of the browser mode's media server beside nginx serving the same
# 64 MiB file, counted with `strace -c -f` in the same run.
#
#   scripts/bench_media_syscalls.sh <pavendor-serve> [requests] [range bytes]
#
# Needs strace, nginx and curl. The calls of each server are listed after its figure.
set -euo pipefail
source "$(dirname "$0")/serve_program.sh"

program=$(realpath "$1")
requests=${2:-200}
length=${3:-65536}
size=$((64 * 1024 * 1024))
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/nginx/tmp"
head -c "$size" /dev/urandom >"$work/www/movie.mp4"

serve_start "$program" "$work/home"
pids+=("$serve_pid")
ours_pid=$serve_pid
ours=$(serve_call media_register "{\"path\":\"$work/www/movie.mp4\"}" | tr -d '"')

nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
n=$work/nginx
cat >"$n/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $n/nginx.pid; error_log $n/error.log warn;
events { worker_connections 1024; }
http {
  access_log off; sendfile on; tcp_nopush on; keepalive_timeout 0;
  client_body_temp_path $n/tmp/body; proxy_temp_path $n/tmp/proxy;
  fastcgi_temp_path $n/tmp/fastcgi; uwsgi_temp_path $n/tmp/uwsgi; scgi_temp_path $n/tmp/scgi;
  types { video/mp4 mp4; }
  server { listen 127.0.0.1:$nginx_port; root $work/www; location / { } }
}
CONF
nginx -p "$n" -c "$n/nginx.conf" -e "$n/error.log" &
pids+=($!)
nginx_pid=$!
theirs=http://127.0.0.1:$nginx_port/movie.mp4
sleep 0.5

# A curl configuration asking `requests` random ranges of `url`, one connection each.
ranges() {
  for _ in $(seq "$requests"); do
    local first=$(((RANDOM * 32768 + RANDOM) % (size - length)))
    printf 'url = "%s"\nrange = "%d-%d"\noutput = "/dev/null"\n' "$1" "$first" \
      "$((first + length - 1))"
  done >"$work/ranges"
  curl -sf --noproxy '*' -K "$work/ranges"
}
ranges "$ours"
ranges "$theirs"

for who in ours nginx; do
  pid=$ours_pid url=$ours
  if [ "$who" = nginx ]; then pid=$nginx_pid url=$theirs; fi
  strace -c -f -p "$pid" -o "$work/$who.strace" 2>/dev/null &
  tracer=$!
  sleep 0.5
  ranges "$url"
  sleep 0.3
  kill -INT "$tracer"
  wait "$tracer" || true
  calls=$(awk '$NF == "total" { print $4 }' "$work/$who.strace")
  printf '%-6s %6.1f system calls per request of %d bytes (%d requests)\n' "$who" \
    "$(bc -l <<<"$calls / $requests")" "$length" "$requests"
  awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { print "         " $NF, $4 }' "$work/$who.strace"
done
