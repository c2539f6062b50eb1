#!/usr/bin/env bash
# A long note in the real window, where paragraphs out of view are not laid out: Ctrl+End,
# Ctrl+Home, Page Down and undo back to the note's end put the caret where the real keyboard's
# typing then lands, as in a note drawn whole.
# Usage: window_long_note_test.sh <pavendor binary>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home
pid=''

start_fake_account_service

PAVENDOR_TEST_SCRIPT=$(page_script long_note) "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"

# The page's console goes to standard error.
click_page_point "$window" PAVENDOR_LONG_NOTE_CLICK 120 "the page never opened the note" focus
sleep 0.5
xdotool key ctrl+End
sleep 0.3
xdotool type --delay 30 'ENDMARK'
sleep 0.7
xdotool key ctrl+Home
sleep 0.3
xdotool type --delay 30 'HOMEMARK'
sleep 0.7
xdotool key Next Next Next
sleep 0.5
xdotool type --delay 30 'PAGED'
wait_for_line "$tmp/app.err" 'PAVENDOR_LONG_NOTE_TYPED' 120 || fail "the typed words were never saved"
# Undone until none of the three words is left, however many steps a slow machine split them into:
# the last step puts the caret back at the note's end.
for _ in $(seq 12); do
  xdotool key ctrl+z
  wait_for_line "$tmp/app.err" 'PAVENDOR_LONG_NOTE_UNDONE' 1 && break
done
xdotool type --delay 30 'UNDONE'
read_page_result 120

check_page_result <<'PY'
check("drawnAtOpen", 0 < r["drawnAtOpen"] < 75)
check("endMarkFromEnd", r["endMarkFromEnd"] == len("ENDMARK"))
check("homeMarkAt", r["homeMarkAt"] == 0)
check("pagedInto", r["pagedInto"] not in (None, "Paragraph 1 "))
check("pagedCaretInView", r["pagedCaretInView"] is True)
check("undoneFromEnd", r["undoneFromEnd"] == len("UNDONE"))
check("leftAfterUndo", r["leftAfterUndo"] == [])
PY
echo "window long note test passed"
