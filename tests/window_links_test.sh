#!/usr/bin/env bash
# Links in a note, clicked with the real mouse in the real window, open in the system's browser
# (here a stand-in registered as the handler of web and mail addresses, which writes down what it
# is given); a click with Alt held opens nothing, and a double click opens the link once. The
# engine itself follows no link inside editable text.
# Usage: window_links_test.sh <pavendor binary>. Exit 77 (skipped) without Xvfb.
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

PAVENDOR_TEST_SCRIPT=$(page_script links) "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"

wait_for_line "$tmp/app.err" 'PAVENDOR_LINKS ' 120 || fail "the page never opened the note"
mapfile -t points < <(grep -o 'PAVENDOR_LINKS .*' "$tmp/app.err" | head -n 1 | cut -d' ' -f2- |
  python3 -c 'import json,sys; [print(int(p["x"]), int(p["y"])) for p in json.load(sys.stdin)]')
[ "${#points[@]}" -eq 3 ] || fail "expected three links, got: ${points[*]}"
xdotool windowfocus --sync "$window"
read -r x y <<<"${points[0]}"
xdotool mousemove --window "$window" "$x" "$y" click 1
sleep 0.5
read -r x y <<<"${points[1]}"
xdotool mousemove --window "$window" "$x" "$y" click 1
sleep 0.5
read -r x y <<<"${points[2]}"
xdotool mousemove --window "$window" "$x" "$y" keydown alt click 1 keyup alt
# A double click (selecting a word of the link) opens it once.
sleep 0.5
read -r x y <<<"${points[0]}"
xdotool mousemove --window "$window" "$x" "$y" click --repeat 2 --delay 80 1
read_page_result 60

deadline=$((SECONDS + 30))
until [ "$(wc -l <"$tmp/opened.txt" 2>/dev/null || echo 0)" -ge 3 ]; do
  [ $SECONDS -lt $deadline ] || fail "the links never reached the browser: $(cat "$tmp/opened.txt" 2>/dev/null)"
  sleep 0.2
done
# Time for a wrongly opened third link to arrive too.
sleep 2
check_page_result "$tmp/opened.txt" <<'PY'
check("targets", r["targets"] == ["_blank"] * 3, r["targets"])
opened = open(args[0]).read().split("\n")[:-1]
harbour = "https://example.com/harbour?q=1&b=2"
check("opened", opened == [harbour, "mailto:ada@example.com", harbour], opened)
PY
stop_program "$pid"
echo "links window test passed"
