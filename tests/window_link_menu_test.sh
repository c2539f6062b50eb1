#!/usr/bin/env bash
# WebKit's menu on a link in a note, opened with the real mouse in the real window and walked
# with the keyboard: "Open Link" sends a web or mail address to the system's browser (a stand-in
# that writes down what it is given), the items that open a new window or download are gone, so
# "Copy Link Location" comes next, and a link the browser does not take gets no "Open Link".
# Usage: window_link_menu_test.sh <pavendor binary>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home
pid=''
install_stand_in_browser
start_fake_account_service

PAVENDOR_TEST_SCRIPT=$(page_script link_menu) "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"

wait_for_line "$tmp/app.err" 'PAVENDOR_LINKS ' 120 || fail "the page never opened the note"
mapfile -t points < <(grep -o 'PAVENDOR_LINKS .*' "$tmp/app.err" | head -n 1 | cut -d' ' -f2- |
  python3 -c 'import json,sys; [print(int(p["x"]), int(p["y"])) for p in json.load(sys.stdin)]')
[ "${#points[@]}" -eq 3 ] || fail "expected three links, got: ${points[*]}"
xdotool windowfocus --sync "$window"

# The number of windows on the display that are shown: WebKit's menu is one of its own.
shown_windows() {
  xdotool search --onlyvisible --class '.' 2>/dev/null | wc -l
}

# Waits up to `seconds` until the number of shown windows is (or is not) `count`.
wait_for_windows() {  # is|not count seconds what
  local deadline=$((SECONDS + $3)) now
  while [ $SECONDS -lt $deadline ]; do
    now=$(shown_windows)
    if [ "$1" = is ] && [ "$now" -eq "$2" ]; then return 0; fi
    if [ "$1" = not ] && [ "$now" -ne "$2" ]; then return 0; fi
    sleep 0.1
  done
  fail "$4"
}

# Right-clicks the link at `points[index]` and picks the menu's item at `position` (from 1), once
# the menu shows, and waits for it to close.
pick_menu_item() {  # index position
  local x y keys=() before
  read -r x y <<<"${points[$1]}"
  before=$(shown_windows)
  xdotool mousemove --window "$window" "$x" "$y" click 3
  wait_for_windows not "$before" 30 "no menu opened on link $1"
  for _ in $(seq "$2"); do keys+=(Down); done
  xdotool key --delay 100 "${keys[@]}" Return
  wait_for_windows is "$before" 30 "the menu on link $1 stayed open"
}

# The web link's first item opens it.
pick_menu_item 0 1
# The mail link's second item copies its address; the paste is written down by the page.
pick_menu_item 1 2
xdotool key ctrl+v
sleep 0.5
# The archive's first item copies its address: it has no "Open Link".
pick_menu_item 2 1
xdotool key ctrl+v
read_page_result 60

deadline=$((SECONDS + 30))
until [ -s "$tmp/opened.txt" ]; do
  [ $SECONDS -lt $deadline ] || fail "the web link never reached the browser"
  sleep 0.2
done
# Time for a wrongly opened second address to arrive too.
sleep 2
check_page_result "$tmp/opened.txt" <<'PY'
check("pasted", r["pasted"] == ["mailto:ada@example.com", "ftp://example.com/notes.txt"])
opened = open(args[0]).read().split("\n")[:-1]
check("opened", opened == ["https://example.com/harbour?q=1&b=2"], opened)
PY
stop_program "$pid"
echo "link menu window test passed"
