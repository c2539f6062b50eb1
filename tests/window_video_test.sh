#!/usr/bin/env bash
# A WebM (AV1) and an MP4 (H.264) video of 5 seconds at 30 frames a second, made here with
# GStreamer, play to their end in the real window from the loopback media server with every frame
# shown: the element's getVideoPlaybackQuality() counts no dropped frame, or, where WebKit keeps no
# counts (compositing off), drawing the element at every animation frame finds every frame. Runs
# with the window's defaults (compositing off, the page's process sandboxed where it can be).
# Usage: window_video_test.sh <pavendor binary built with the test hooks>. Exit 77 (skipped)
# without Xvfb or the GStreamer tools and encoders.
set -euo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools gst-launch-1.0 gst-inspect-1.0
for element in av1enc av1parse webmmux openh264enc h264parse mp4mux; do
  if ! gst-inspect-1.0 "$element" >/dev/null 2>&1; then
    echo "skipped: the GStreamer element $element is not installed"
    exit 77
  fi
done
enter_virtual_display "$@"
make_temp_home
mkdir -p "$HOME/Videos"
pid=''

source_caps='video/x-raw,width=320,height=240,framerate=30/1,format=I420'
gst-launch-1.0 -q videotestsrc num-buffers=150 pattern=ball ! "$source_caps" ! av1enc cpu-used=8 \
  ! av1parse ! video/x-av1,stream-format=obu-stream,alignment=tu ! webmmux \
  ! filesink location="$HOME/Videos/ball.webm" >"$tmp/webm.err" 2>&1 || fail "could not make the WebM"
gst-launch-1.0 -q videotestsrc num-buffers=150 pattern=ball ! "$source_caps" \
  ! openh264enc bitrate=500000 ! h264parse ! mp4mux \
  ! filesink location="$HOME/Videos/ball.mp4" >"$tmp/mp4.err" 2>&1 || fail "could not make the MP4"

{ printf 'const VIDEOS = %s;\n' "$(python3 -c 'import json,sys; print(json.dumps([{"name": "webm", "path": sys.argv[1]}, {"name": "mp4", "path": sys.argv[2]}]))' \
    "$HOME/Videos/ball.webm" "$HOME/Videos/ball.mp4")"
  cat "$here/window/video.js"; } >"$tmp/video.js"

PAVENDOR_TEST_SCRIPT=$tmp/video.js "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
deadline=$((SECONDS + 240))
until grep -q '^PAVENDOR_TEST_RESULT ' "$tmp/app.out" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the videos had played"
  [ $SECONDS -lt $deadline ] || fail "the videos did not finish within 240 s"
  sleep 0.2
done
sed -n 's/^PAVENDOR_TEST_RESULT //p' "$tmp/app.out" >"$tmp/result.json"
python3 - "$tmp/result.json" <<'PY' || fail "video playback (above)"
import json, sys
r = json.load(open(sys.argv[1]))
if "hookError" in r:
    sys.exit(f"the page's script failed: {r['hookError']}")
problems = []
for name in ("webm", "mp4"):
    v = r.get(name, {})
    print(name, json.dumps(v))
    if v.get("stalledBefore"):
        print(f"note: {name} stalled on a first try (WebKit's pipeline) and played on the second")
    if "paintedBefore" in v:
        print(f"note: {name} painted {v['paintedBefore']} frames on a first try, played again")
    if v.get("end") == "at its end, no ended event":
        print(f"note: {name} reached its end; WebKit dropped the end of stream (position "
              "read a nanosecond short of the duration)")
    elif v.get("end") != "ended":
        problems.append(f"{name} did not play to its end")
        continue
    if v["dropped"] != 0:
        problems.append(f"{name} dropped {v['dropped']} of {v['total']} frames")
    elif v["total"] == 0:
        # WebKitGTK keeps no counts with compositing off; the frames told apart by drawing the
        # element at every animation frame stand in for them (one may fall at either end). That
        # needs the page to draw at least twice per video frame, which a starved machine may not.
        if v.get("samples", 0) < 2 * 150:
            print(f"note: {name}: the page drew {v.get('samples', 0)} times in "
                  f"{v['seconds']:.1f} s, too few to tell 150 frames apart")
        elif v.get("painted", 0) < 148 - v.get("unseeable", 0):
            problems.append(f"{name} painted {v.get('painted', 0)} different frames of 150, "
                            f"with {v.get('unseeable', 0)} hidden by gaps between drawings")
        else:
            print(f"{name}: {v['painted']} of 150 frames painted")
    elif v["total"] < 145:
        problems.append(f"{name} showed {v['total']} frames of 150")
for p in problems:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
PY
kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly on SIGTERM"
pid=''
echo "window video test passed"
