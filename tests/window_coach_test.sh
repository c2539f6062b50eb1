#!/usr/bin/env bash
# The live voice coach's platform in the real window: the app's page gets WebKit's mock
# microphone (audio only), a frame is refused, audio contexts at 16 and 24 kHz play, and the
# microphone arrives in 4096-frame blocks. Needs a program built with the test hooks.
# Usage: window_coach_test.sh <pavendor binary>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home
pid=''
# Nothing here signs in; an account service that cannot be reached keeps it that way.
export KEPRA_API_URL=http://127.0.0.1:9

PAVENDOR_TEST_SCRIPT=${COACH_SCRIPT:-$here/window/coach.js} PAVENDOR_TEST_EXIT=1 "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
read_page_result 120

check_page_result <<'PY'
print(json.dumps(r, indent=1))
check("microphone", r["microphone"].get("ok") and r["microphone"]["tracks"] == [{"kind": "audio", "state": "live"}])
check("camera", r["camera"] == {"ok": False, "name": "NotAllowedError"})
check("audioInputs", isinstance(r["audioInputs"], list) and len(r["audioInputs"]) >= 1
      and all(d["id"] and d["label"] for d in r["audioInputs"]))
check("frame", r["frame"] == {"ok": False, "name": "NotAllowedError"})
for rate in ("16000", "24000"):
    p = r["playback"].get(rate, {})
    if not (p.get("sampleRate") == int(rate) and p.get("ended") and p.get("played", 0) >= 0.45):
        problems.append(f"playback at {rate}: {json.dumps(p)}")
c = r.get("capture") or {}
check("capture", c.get("blocks", 0) >= 3 and c.get("lengths") == [4096] and c.get("sounding", 0) >= 1)
PY

wait "$pid" || fail "the program did not end cleanly"
pid=''
grep -q "refused a media capture request" "$tmp/app.err" || fail "the refused camera request was not logged"
echo "coach window test passed"
