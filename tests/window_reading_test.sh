#!/usr/bin/env bash
# The reading screen in the real window: a PDF made here opens from the recent list, pdf.js loads
# it from the loopback media server and parses it in its module worker (served with its content
# type, under the page's policy); a word on the last line the window shows, clicked with the real
# mouse, opens its popup above it and inside the window, and the popup's "Mark as unknown", clicked
# the same way, saves it to the vocabulary.
# Usage: window_reading_test.sh <pavendor binary> <artifact folder>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home

# A one-page PDF of Helvetica text with a correct cross-reference table.
mkdir -p "$HOME/Books"
python3 - "$HOME/Books/Harbour story.pdf" <<'PY'
import sys
# Enough lines that the gull's line can be scrolled down to the window's bottom edge.
lines = ["The harbour was quiet before dawn."] + ["The boats rocked."] * 30
lines += ["A lonely gull watched the tide come in."]
text = "BT /F1 14 Tf 18 TL 72 720 Td " + " T* ".join(f"({l}) Tj" for l in lines) + " ET"
objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
    f"<< /Length {len(text)} >>\nstream\n{text}\nendstream",
]
out, offsets = "%PDF-1.4\n", []
for i, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += f"{i} 0 obj\n{body}\nendobj\n"
xref = len(out)
out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
open(sys.argv[1], "w", encoding="latin-1").write(out)
PY

start_fake_account_service
# The online dictionaries and translators go to the same fake, which knows none of their routes.
export PAVENDOR_SERVICE_URLS="free-dictionary=$KEPRA_API_URL,wiktionary=$KEPRA_API_URL,google-translate=$KEPRA_API_URL,mymemory=$KEPRA_API_URL"

script=$(page_script reading "PDF=$(json_string "$HOME/Books/Harbour story.pdf")")
PAVENDOR_TEST_SCRIPT=$script "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"
# The page's console goes to standard error. The page says where the word on its last line is,
# then where the popup's "Mark as unknown" button is; each is clicked with the real mouse.
click_at() {  # the line's tag
  local point
  wait_for_line "$tmp/app.err" "$1 " 120 || fail "the page never logged $1"
  point=$(grep -o "$1 .*" "$tmp/app.err" | head -n 1 | cut -d' ' -f2-)
  read -r x y < <(python3 -c 'import json,sys; p=json.loads(sys.argv[1]); print(int(p["x"]), int(p["y"]))' "$point")
  xdotool mousemove --window "$window" "$x" "$y" click 1
}
xdotool windowfocus --sync "$window"
click_at PAVENDOR_READING_WORD
click_at PAVENDOR_READING_MARK
wait_for_line "$tmp/app.err" 'PAVENDOR_READING_SHOWN' 120 || fail "the page never showed the PDF"
sleep 1
import -window "$window" "$artifacts/window-reading.png"

read_page_result 30
check_page_result <<'PY'
check("error", r["error"] is None)
check("words", r["words"][:3] == ["the", "harbour", "was"] and "gull" in r["words"])
check("pdfUrl", re.fullmatch(r"http://127\.0\.0\.1:\d+/media/[0-9a-f-]{36}/Harbour%20story\.pdf", r["pdfUrl"] or ""))
check("worker", r["worker"] == {"status": 200, "type": "text/javascript; charset=utf-8"})
check("saved", r.get("saved") == "gull")
check("unknown", r.get("unknown") == "true")
check("popup", r.get("popup") == {"side": "above", "inWindow": True, "overWord": False, "buttonsInReach": True})
PY
if grep -hE 'fake worker|Content Security Policy|Refused to' "$tmp/app.out" "$tmp/app.err"; then
  fail "pdf.js did not run in its worker under the page's policy"
fi

stop_program "$pid"
echo "reading window test passed; screenshot in $artifacts"
