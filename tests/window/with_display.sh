#!/usr/bin/env bash
# Runs a command on a virtual display of its own. The X server picks a free display number itself
# (-displayfd), so tests started together never share one, as two `xvfb-run -a` can.
# Usage: with_display.sh <width>x<height>x<depth> <command> [arguments...]
set -uo pipefail
geometry=$1
shift
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$number_file" 2>/dev/null &
server=$!
stop_server() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -f "$number_file"
}
trap stop_server EXIT
# The number is written once the server takes connections.
for _ in $(seq 1000); do
  [ -s "$number_file" ] && break
  kill -0 "$server" 2>/dev/null || {
    echo "with_display: Xvfb did not start" >&2
    exit 1
  }
  sleep 0.01
done
[ -s "$number_file" ] || {
  echo "with_display: Xvfb gave no display number within 10 s" >&2
  exit 1
}
DISPLAY=:$(tr -d '[:space:]' <"$number_file")
export DISPLAY
"$@"
