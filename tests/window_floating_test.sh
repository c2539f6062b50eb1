#!/usr/bin/env bash
# Floating mode in the real window: signs in against a loopback fake of the account service,
# writes a note, enters floating mode from the editor's practice controls, checks the window's
# size and place, leaves it and checks that the note is still there.
# Usage: window_floating_test.sh <pavendor binary> <artifact folder>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home

placement() {  # window -> "X Y W H"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}

start_fake_account_service

PAVENDOR_TEST_SCRIPT=$(page_script floating) "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"

wait_for_line "$tmp/app.err" 'PAVENDOR_FLOATING_ENTERED' 90 || fail "floating mode never started"
sleep 2
read -r x y width height < <(placement "$window")
import -window root "$artifacts/window-floating.png"
[ "$width" = 460 ] && [ "$height" = 420 ] || fail "floating window is ${width}x${height}, not 460x420"
# Bottom-right corner 24 pixels inside the 1600x1000 screen.
[ "$x" = 1116 ] && [ "$y" = 556 ] || fail "floating window is at ${x},${y}, not 1116,556"

wait_for_line "$tmp/app.err" 'PAVENDOR_FLOATING_LEFT' 30 || fail "floating mode never ended"
sleep 0.5
read -r x y width height < <(placement "$window")
import -window root "$artifacts/window-after-floating.png"
[ "$width" = 1280 ] && [ "$height" = 840 ] || fail "window came back as ${width}x${height}"

read_page_result 30
check_page_result <<'PY'
text = "Floating words stay here."
check("before", r["before"]["size"] == {"width": 1280, "height": 840} and r["before"]["onTop"] is False)
check("floating", r["floating"]["size"] == {"width": 460, "height": 420} and r["floating"]["onTop"] is True)
check("floatingText", r["floatingText"] == text)
check("floatingParts", r["floatingParts"] == {"head": 0, "toolbars": 0, "status": ["savestate"]})
check("after", r["after"]["size"] == r["before"]["size"]
      and r["after"]["position"] == r["before"]["position"] and r["after"]["onTop"] is False)
check("afterText", r["afterText"] == text)
check("stored", r["stored"] == [text])
PY

stop_program "$pid"
echo "floating window test passed; screenshots in $artifacts"
