#!/usr/bin/env bash
# A program built without the test hooks carries none: the variables that drive them are not in
# the binary, and set anyway they change nothing. Usage: test_hooks_absent_test.sh <pavendor
# binary built without PAVENDOR_TEST_HOOKS>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools strings
enter_virtual_display "$@"
make_temp_home
pid=''

for variable in PAVENDOR_TEST_SCRIPT PAVENDOR_TEST_START_SCRIPT PAVENDOR_TEST_EXIT \
  PAVENDOR_DEVTOOLS PAVENDOR_TEST_SETUP_GATE; do
  if strings "$bin" | grep -q "$variable"; then fail "the program still knows $variable"; fi
done

# A script that would answer at once and close the window.
echo 'return { ran: true };' >"$tmp/hook.js"
PAVENDOR_TEST_SCRIPT=$tmp/hook.js PAVENDOR_TEST_EXIT=1 PAVENDOR_DEVTOOLS=1 \
  "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
find_window '^Kepra$' 60 >/dev/null || fail "no window titled Kepra"
# Time for the page to load and for a hook, were there one, to run.
sleep 8
grep -q 'PAVENDOR_TEST_RESULT' "$tmp/app.out" && fail "the test script ran in a program without hooks"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
stop_program "$pid"
pid=''
echo "no test hooks in the program"
