#!/usr/bin/env bash
# Runs a command on a virtual display of its own.
#
# The display number starts from this script's process id, so tests started together, or one
# right after another, ask for different numbers: the X server's own search from 0 (-displayfd)
# hands a number freed a moment before to the next test, and on a loaded machine a program then
# once found no server at it. A number another server holds makes the new server stop at once
# (its lock file), and the next number is tried. The display is used only once a client has
# connected to it (the server keeps running, not resetting, when that first client leaves); the
# server's messages are shown when it fails.
# Usage: with_display.sh <width>x<height>x<depth> <command> [arguments...]
set -uo pipefail
geometry=$1
shift
log=$(mktemp)
server=''
# shellcheck disable=SC2317  # called by the trap
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -f "$log"
}
trap stop_server EXIT

# True once a client gets an answer from the display.
answers() { xdotool getdisplaygeometry >/dev/null 2>&1; }

start_server() {  # number: 0 when the server answers, 1 when it stopped or never answered
  local number=$1
  Xvfb ":$number" -screen 0 "$geometry" -nolisten tcp -noreset >"$log" 2>&1 &
  server=$!
  export DISPLAY=:$number
  for _ in $(seq 300); do
    kill -0 "$server" 2>/dev/null || break
    answers && return 0
    sleep 0.1
  done
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=''
  return 1
}

number=$((100 + $$ % 20000))
for _ in $(seq 20); do
  start_server "$number" && break
  number=$((100 + (number - 100 + 97) % 20000))
done
if [ -z "$server" ]; then
  echo "with_display: no virtual display answered after 20 tries; the X server's last words:" >&2
  cat "$log" >&2
  exit 1
fi

status=0
"$@" || status=$?
if [ "$status" != 0 ] && ! answers; then
  echo "with_display: the display $DISPLAY stopped answering during the command" >&2
  kill -0 "$server" 2>/dev/null || echo "with_display: its server has ended" >&2
  cat "$log" >&2
fi
exit "$status"
