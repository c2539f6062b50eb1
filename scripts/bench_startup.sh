#!/usr/bin/env bash
# Start-up benchmark of the desktop program: time from exec to the page's first answered command
# and the memory (PSS) of the program plus its WebKit processes, median of several runs.
# Usage: scripts/bench_startup.sh [pavendor binary] [runs]. Needs xvfb-run and dbus-run-session.
set -euo pipefail
bin=$(realpath "${1:-build/pavendor}")
runs=${2:-5}

if [ -z "${PAVENDOR_BENCH_INNER:-}" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
    env PAVENDOR_BENCH_INNER=1 "$0" "$bin" "$runs"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache NO_AT_BRIDGE=1 GTK_A11Y=none
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"

# The page's first command, answered: the hook runs once the page has loaded.
cat >"$tmp/probe.js" <<'JS'
await window.webkit.messageHandlers.pavendor.postMessage(
  JSON.stringify({ cmd: 'settings_get', args: {} }));
return { answeredAt: Date.now() };
JS

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

pss_kib() {
  local total=0 pid value
  for pid in $(descendants "$1"); do
    value=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

times=()
memory=()
for run in $(seq "$runs"); do
  start=$(date +%s%3N)
  PAVENDOR_TEST_SCRIPT=$tmp/probe.js "$bin" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  until grep -q '^PAVENDOR_TEST_RESULT' "$tmp/out" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "run $run: the program ended early"; tail "$tmp/err"; exit 1; }
    sleep 0.02
  done
  answered=$(sed -n 's/.*"answeredAt":\([0-9]*\).*/\1/p' "$tmp/out")
  times+=($((answered - start)))
  sleep 2
  memory+=($(pss_kib "$pid"))
  kill -TERM "$pid"
  wait "$pid" || true
  echo "run $run: first command answered after ${times[-1]} ms, PSS $((memory[-1] / 1024)) MiB"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median: first command after $(median "${times[@]}") ms; PSS $(($(median "${memory[@]}") / 1024)) MiB (program + WebKit processes)"
