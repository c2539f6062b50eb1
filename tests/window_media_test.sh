#!/usr/bin/env bash
# Local media in the real window: an audio file that the page registers with the media server
# plays and seeks in WebKit's player (GStreamer), and a video file shows its frames on screen.
# Usage: window_media_test.sh <pavendor binary> <artifact folder>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools convert
enter_virtual_display "$@"
make_temp_home

# The media: 20 seconds of a tone as WAV, and 5 seconds of solid red frames as an uncompressed
# AVI (160x120, 10 frames a second), both made here so the test needs no encoder.
mkdir -p "$HOME/Lessons"
python3 - "$HOME/Lessons" <<'PY'
import math, struct, sys, wave
folder = sys.argv[1]
with wave.open(f"{folder}/tone lesson.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000)))
                           for i in range(8000 * 20)))

width, height, fps, count = 160, 120, 10, 50
frame = bytes([0, 0, 255]) * (width * height)  # bottom-up BGR rows: red
def chunk(fourcc, data):
    return fourcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
def listing(kind, *parts):
    return chunk(b"LIST", kind + b"".join(parts))
avih = struct.pack("<10I4I", 1_000_000 // fps, len(frame) * fps, 0, 0x10, count, 0, 1,
                   len(frame), width, height, 0, 0, 0, 0)
strh = (b"vids" + b"DIB " + struct.pack("<IHHIIIIIIiI", 0, 0, 0, 0, 1, fps, 0, count,
                                         len(frame), -1, 0) + struct.pack("<4h", 0, 0, width, height))
strf = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(frame), 0, 0, 0, 0)
hdrl = listing(b"hdrl", chunk(b"avih", avih), listing(b"strl", chunk(b"strh", strh), chunk(b"strf", strf)))
frames = [chunk(b"00db", frame) for _ in range(count)]
movi = listing(b"movi", *frames)
index, offset = b"", 4
for f in frames:
    index += b"00db" + struct.pack("<III", 0x10, offset, len(frame))
    offset += len(f)
body = b"AVI " + hdrl + movi + chunk(b"idx1", index)
open(f"{folder}/red frames.avi", "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY

start_fake_account_service

audio=$(json_string "$HOME/Lessons/tone lesson.wav")
video=$(json_string "$HOME/Lessons/red frames.avi")
script=$(page_script media "MEDIA={\"audio\": $audio, \"video\": $video}")
PAVENDOR_TEST_SCRIPT=$script "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"

click_page_point "$window" PAVENDOR_MEDIA_CLICK 120 "the page never showed the audio"

# The page says where the paused video stands; its middle pixel must be the frames' red.
if wait_for_line "$tmp/app.err" 'PAVENDOR_MEDIA_VIDEO_SHOWN ' 120; then
  sleep 0.5
  import -window "$window" "$artifacts/window-media.png"
  box=$(grep -o 'PAVENDOR_MEDIA_VIDEO_SHOWN .*' "$tmp/app.err" | head -n 1 | cut -d' ' -f2-)
  read -r px py < <(python3 -c 'import json,sys; b=json.loads(sys.argv[1]); print(int(b["x"]+b["width"]/2), int(b["y"]+b["height"]/2))' "$box")
  pixel=$(convert "$artifacts/window-media.png" -format "%[fx:int(255*p{$px,$py}.r)] %[fx:int(255*p{$px,$py}.g)] %[fx:int(255*p{$px,$py}.b)]" info:)
else
  import -window root "$artifacts/window-media.png"
  pixel="none"
fi

read_page_result 60
check_page_result "$pixel" <<'PY'
pixel = args[0]
loopback = re.compile(r"^http://127\.0\.0\.1:\d+/media/[0-9a-f-]{36}/")
a = r["audio"]
check("audioLoaded", loopback.match(r["audioLoaded"]["src"] or "") and r["audioLoaded"]["duration"] > 19.9)
check("audio advances", a["t1"] > 0.5 and a["t2"] > a["t1"] + 0.3, a)
check("audio jumps", 4.5 <= a["t3"] - a["t2"] <= 6.5 and a["alert"] is None, a)
v = r["video"]
check("videoLoaded", loopback.match(r["videoLoaded"]["src"] or "") and r["videoLoaded"]["duration"] > 4.9)
check("video plays", v["width"] == 160 and v["height"] == 120 and v["readyState"] >= 2
      and v["currentTime"] > 0.5 and v["alert"] is None, v)
rgb = [int(n) for n in pixel.split()] if pixel != "none" else None
check("video on screen (middle pixel)", rgb is not None and rgb[0] > 180 and rgb[1] < 80 and rgb[2] < 80, pixel)
if problems:
    print(json.dumps(r, indent=1))
PY

stop_program "$pid"
echo "media window test passed; screenshot in $artifacts"
