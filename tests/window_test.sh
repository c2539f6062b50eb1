#!/usr/bin/env bash
# Starts the real program on a virtual display with temporary home folders and checks the window,
# the command channel, local storage across a restart and the fatal start-up box.
# Usage: window_test.sh <pavendor binary> <artifact folder>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)

source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home
log_file=$XDG_STATE_HOME/app.pavendor.desktop/logs/pavendor.log
data_dir=$XDG_DATA_HOME/app.pavendor.desktop

geometry() {  # window -> "W H"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$WIDTH $HEIGHT"
}

# Local files for the asset protocol: audio it serves (bytes 0..255 repeated, and a second of
# silence as WAV) and a database it refuses.
mkdir -p "$HOME/media" "$HOME/private"
python3 - "$HOME" <<'EOF'
import struct, sys, wave
home = sys.argv[1]
open(f"{home}/media/song.mp3", "wb").write(bytes(range(256)) * 4)
with wave.open(f"{home}/media/tone.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(struct.pack("<h", 0) * 8000)
open(f"{home}/private/secret.db", "wb").write(b"SQLite format 3\0" + bytes(4080))
EOF
# The page learns the home folder from a line put before the script.
{ printf 'const HOME = %s;\n' "$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$HOME")"
  cat "$here/window/first_run.js"; } >"$tmp/first_run.js"

# First start: window, channel, policy, events, window service, asset protocol.
PAVENDOR_TEST_SCRIPT=$tmp/first_run.js "$bin" >"$tmp/first.out" 2>"$tmp/first.err" &
pid=$!
pids+=("$pid")
wait_for_line "$tmp/first.out" '^PAVENDOR_TEST_RESULT ' 90 || fail "no answer from the first start"
window=$(find_window '^Kepra$' 10) || fail "no window titled Kepra"
read -r width height < <(geometry "$window")
[ "$width" = 1280 ] && [ "$height" = 840 ] || fail "window is ${width}x${height}, not 1280x840"
# settles_at <window> <W> <H>: the window reaches that size within a while.
settles_at() {
  local deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    read -r width height < <(geometry "$1")
    [ "$width" = "$2" ] && [ "$height" = "$3" ] && return 0
    sleep 0.2
  done
  return 1
}
# A size above the minimum is taken as asked; one below it stops at the minimum.
xdotool windowsize "$window" 1000 700
settles_at "$window" 1000 700 || fail "a resize to 1000x700 left the window at ${width}x${height}"
xdotool windowsize "$window" 400 300
settles_at "$window" 880 560 || fail "a resize to 400x300 left the window at ${width}x${height}"
xdotool windowsize "$window" 1280 840
settles_at "$window" 1280 840 || fail "the window did not return to 1280x840"
sleep 1.5
import -window root "$artifacts/window.png"

grep '^PAVENDOR_TEST_RESULT ' "$tmp/first.out" | sed 's/^PAVENDOR_TEST_RESULT //' >"$tmp/first.json"
python3 - "$tmp/first.json" <<'EOF' || fail "the page's checks failed (above)"
import json, sys
r = json.load(open(sys.argv[1]))
problems = []
def check(name, ok):
    if not ok:
        problems.append(f"{name}: {json.dumps(r.get(name))}")
check("command", r["command"]["ok"] is True and "uiLanguage" in r["command"]["value"])
check("unknown", r["unknown"] == {"ok": False, "error": "Command no_such_command not found"})
check("granted", r["granted"]["ok"] and r["granted"]["value"] == {"width": 1280, "height": 840})
check("notGranted", r["notGranted"] == {"ok": False,
      "error": "Command plugin:window|set_title not allowed by ACL"})
check("signIn", r["signIn"] == {"ok": False,
      "error": "Command plugin:google-auth|sign_in not allowed by ACL"})
check("log", r["log"]["ok"] is False and "not allowed by ACL" in r["log"]["error"])
check("monitor", r["monitor"]["ok"] and r["monitor"]["value"]["scaleFactor"] == 1
      and r["monitor"]["value"]["size"] == {"width": 1600, "height": 1000})
check("resized", r["resized"]["value"] == {"width": 1000, "height": 700})
check("onTop", r["onTop"] == {"ok": True, "value": True})
check("badUrl", r["badUrl"]["ok"] is False)
check("listen", r["listen"]["ok"] and isinstance(r["listen"]["value"], int))
check("unlisten", r["unlisten"] == {"ok": True, "value": None})
check("event", isinstance(r["event"], dict) and r["event"].get("tick", 0) >= 1)
check("inlineBlocked", r["inlineBlocked"] is True)
check("moduleRan", r["moduleRan"] is True)
check("csp", "script-src 'self' 'sha256-" in (r["csp"] or "") and "object-src 'none'" in r["csp"])
check("contentType", (r["contentType"] or "").startswith("text/html"))
check("prototypeFrozen", r["prototypeFrozen"] is True)
check("iframe", r["iframe"] == "no channel in the frame" or r["iframe"]["ok"] is False)
check("location", r["location"].startswith("pavendor://app/"))
check("title", r["title"] == "Kepra")
check("assetWhole", r["assetWhole"] == {"status": 200, "type": "audio/mpeg", "range": None,
      "length": 1024, "first": 0})
check("assetRange", r["assetRange"] == {"status": 206, "type": "audio/mpeg",
      "range": "bytes 100-199/1024", "length": 100, "first": 100})
check("assetRefused", r["assetRefused"].get("status") == 403 and r["assetRefused"]["length"] < 100)
check("assetMissing", r["assetMissing"].get("status") == 404)
check("assetSneaky", r["assetSneaky"].get("status") == 403)
# WebKitGTK hands media elements only http(s) and blob addresses; the loopback media server is
# the playback path, and this note shows when that changes.
if "duration" not in r["assetAudio"]:
    print("note: an audio element cannot play an asset address here:", json.dumps(r["assetAudio"]))
for p in problems:
    print("page check failed:", p)
sys.exit(1 if problems else 0)
EOF

kill -TERM "$pid"
wait "$pid" || fail "the first start did not end cleanly on SIGTERM"
grep -q 'database ready at' "$log_file" || fail "no 'database ready at' line in the log"
grep -q 'local media server listening on http://127.0.0.1:' "$log_file" ||
  fail "no media server line in the log"

# Second start: local storage survived.
PAVENDOR_TEST_SCRIPT=$here/window/second_run.js PAVENDOR_TEST_EXIT=1 \
  timeout 90 "$bin" >"$tmp/second.out" 2>"$tmp/second.err" || fail "the second start failed"
grep '^PAVENDOR_TEST_RESULT ' "$tmp/second.out" | sed 's/^PAVENDOR_TEST_RESULT //' |
  python3 -c 'import json,sys; sys.exit(json.load(sys.stdin) != {"stored": "kept", "command": True})' ||
  fail "local storage did not survive: $(grep RESULT "$tmp/second.out" || true)"

# Third start: a database file that is not a database gives the fatal box, then the end.
rm -f "$data_dir/active_user" "$data_dir"/pavendor.db*
head -c 4096 /dev/urandom >"$data_dir/pavendor.db"
"$bin" >"$tmp/fatal.out" 2>"$tmp/fatal.err" &
pid=$!
pids+=("$pid")
box=$(find_window '^Pavendor could not start$' 60) || fail "no fatal error box"
sleep 0.5
import -window root "$artifacts/fatal.png"
xdotool windowfocus --sync "$box" && xdotool key Return
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after the fatal box"
status=0
wait "$pid" || status=$?
[ "$status" -ne 0 ] || fail "the fatal start-up ended with status 0"
grep -q 'fatal: could not open the database: ' "$log_file" || fail "no fatal log line"

echo "window test passed; screenshots in $artifacts"
