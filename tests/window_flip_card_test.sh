#!/usr/bin/env bash
# The study card in the real window, where WebKit draws without compositing: before a click it
# shows the word on its front, the right way round, and after a real click the meaning on its
# back. Each screenshot of the card must match one taken with the other face hidden by hand.
# Usage: window_flip_card_test.sh <pavendor binary> <artifact folder>. Exit 77 (skipped) without
# Xvfb.
set -euo pipefail

bin=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools compare
enter_virtual_display "$@"
make_temp_home
pid=''

start_fake_account_service

PAVENDOR_TEST_SCRIPT=$(page_script flip_card) "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"

# The page asks for each screenshot and for the click in turn; a shot is answered by moving the
# mouse to the point it names.
done_lines=0
deadline=$((SECONDS + 180))
until grep -q '^PAVENDOR_TEST_RESULT ' "$tmp/app.out" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the page never finished"
  mapfile -t lines < <(grep -oE 'PAVENDOR_FLIP_(SHOT|CLICK) .*' "$tmp/app.err" 2>/dev/null || true)
  while [ "$done_lines" -lt "${#lines[@]}" ]; do
    read -r what a b c <<<"${lines[$done_lines]}"
    done_lines=$((done_lines + 1))
    case $what in
      PAVENDOR_FLIP_SHOT)
        import -window "$window" "$tmp/$a.png"
        xdotool mousemove --window "$window" "$b" "$c"
        ;;
      PAVENDOR_FLIP_CLICK) xdotool mousemove --window "$window" "$a" "$b" click 1 ;;
    esac
  done
  sleep 0.2
done
read_page_result 5
# A page that failed before its shots says why, instead of a missing screenshot.
if grep -q '"hookError"' "$tmp/result.json"; then fail "the page failed: $(cat "$tmp/result.json")"; fi
cp "$tmp/front.png" "$artifacts/window-flip-card-front.png"
cp "$tmp/back.png" "$artifacts/window-flip-card-back.png"

# Pixels that differ between two shots of the card (fuzz for the odd rounding in antialiasing).
crop=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); b=r["box"]; s=r["scale"]
print("%dx%d+%d+%d" % (b["width"]*s, b["height"]*s, b["x"]*s, b["y"]*s))' "$tmp/result.json")
differing() {  # shot shot
  compare -metric AE -fuzz 3% "$tmp/$1.png[$crop]" "$tmp/$2.png[$crop]" null: 2>&1 || true
}
check_page_result "$(differing front front-alone)" "$(differing back back-alone)" \
  "$(differing front back)" <<'PY'
check("front", r["front"] == "harbour")
check("back", r["back"] == "bandargoh")
check("hitBefore", r["hitBefore"] == "front")
check("hitAfter", r["hitAfter"] == "back")
front, back, turned = (float(a) for a in args)
check("front shows the word alone", front == 0, front)
check("back shows the meaning alone", back == 0, back)
check("the click turns the card", turned > 100, turned)
PY
stop_program "$pid"
echo "flip card window test passed; screenshots in $artifacts"
