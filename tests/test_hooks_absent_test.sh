#!/usr/bin/env bash
# A program built without the test hooks carries none: the variables that drive them are not in
# the binary, and set anyway they change nothing. Usage: test_hooks_absent_test.sh <pavendor
# binary built without PAVENDOR_TEST_HOOKS>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
for tool in Xvfb dbus-run-session xdotool strings; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if [ -z "${PAVENDOR_WINDOW_TEST_INNER:-}" ]; then
  exec dbus-run-session -- "$(dirname "$0")/window/with_display.sh" 1600x1000x24 \
    env PAVENDOR_WINDOW_TEST_INNER=1 "$0" "$@"
fi

fail() {
  echo "FAIL: $*"
  exit 1
}
for variable in PAVENDOR_TEST_SCRIPT PAVENDOR_TEST_EXIT PAVENDOR_DEVTOOLS \
  PAVENDOR_TEST_SETUP_GATE; do
  if strings "$bin" | grep -q "$variable"; then fail "the program still knows $variable"; fi
done

tmp=$(mktemp -d)
pid=''
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" || true; }
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GTK_A11Y=none GDK_BACKEND=x11

# A script that would answer at once and close the window.
echo 'return { ran: true };' >"$tmp/hook.js"
PAVENDOR_TEST_SCRIPT=$tmp/hook.js PAVENDOR_TEST_EXIT=1 PAVENDOR_DEVTOOLS=1 \
  "$bin" >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 150); do
  xdotool search --onlyvisible --name '^Kepra$' >/dev/null 2>&1 && break
  sleep 0.2
done
xdotool search --onlyvisible --name '^Kepra$' >/dev/null 2>&1 || fail "no window titled Kepra"
# Time for the page to load and for a hook, were there one, to run.
sleep 8
grep -q 'PAVENDOR_TEST_RESULT' "$tmp/out" && fail "the test script ran in a program without hooks"
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(tail -n 5 "$tmp/err")"
kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly"
pid=''
echo "no test hooks in the program"
