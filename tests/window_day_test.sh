#!/usr/bin/env bash
# The first half of a learner's day in the real window: signs in against a loopback fake of the
# account service, writes a listening note with a highlight and a mark, looks a word of it up
# (the offline answer, then the online one from loopback fakes of the dictionaries), saves it into
# a new deck and reviews the deck. Needs a program built with the test hooks.
# Usage: window_day_test.sh <pavendor binary> <artifact folder>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home

start_fake_account_service
start_fake_public_services

PAVENDOR_TEST_SCRIPT=$(page_script day) "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
find_window '^Kepra$' 60 >/dev/null || fail "no window titled Kepra"

wait_for_line "$tmp/app.err" 'PAVENDOR_DAY_OFFLINE' 180 || fail "the lookup never showed the offline answer"
release_online_answer
wait_for_line "$tmp/app.err" 'PAVENDOR_DAY_ENRICHED' 180 || fail "the lookup never showed the online answer"
import -window root "$artifacts/window-day-lookup.png"
read_page_result 180
sleep 1
import -window root "$artifacts/window-day.png"

check_page_result "$tmp/services.json" <<'PY'
print(json.dumps(r, indent=1))
asked = json.load(open(args[0]))
check("statsBefore", r["statsBefore"] == ["0", "0", "0", "0", "0"])
check("note", r["note"] == {
    "title": "Harbour morning", "listening": True,
    "html": '<p>An apple fell near the <span class="listen" data-listening="unsure">ferry</span> at '
            '<mark class="hl" data-color="green">dawn</mark>.</p>'})
check("barKey", r["barKey"] == {"unknown": "underline dotted", "unsure": "underline dashed",
                               "correct": "underline solid", "important": "underline solid"})
check("noteMarks", r["noteMarks"] == {"highlight": "dawn", "unsure": "ferry"})
check("offline", r["offline"] == {"badge": True, "onlineDefinition": False})
check("enriched", r["enriched"]["badge"] is False and r["enriched"]["definitions"] == ["a round fruit"])
check("lookups", {"method": "GET", "path": "/api/v2/entries/en/apple"} in asked, asked)
check("saved", r["saved"] == {"word": "apple", "translation": "olma"})
check("savedFromNote", r["savedFromNote"] is True)
check("deckToast", "“Harbour day”" in (r["deckToast"] or ""))
check("cardGroups", r["cardGroups"] == ["Harbour day"])
check("decks", r["decks"] == ["Harbour day"])
check("study", r["studyTitle"] == "Harbour day" and r["studyWords"] == 1, [r["studyTitle"], r["studyWords"]])
check("cardBack", "olma" in (r["cardBack"] or ""))
check("known", r["known"] == ["1 known"])
check("planned", r["planned"] == ["apple"])
check("answers", r["answers"] == [{"evaluation": "correct", "status": "learning", "dueLater": True}])
check("reviewedToday", r["reviewedToday"] == 1)
check("statusAfter", r["statusAfter"] == "learning")
check("statsAfter", r["statsAfter"] == ["1", "8", "1", "0", "1"])
check("recentWords", r["recentWords"] == ["apple"] and r["recentLearning"] is True,
      [r["recentWords"], r["recentLearning"]])
check("errorToasts", r["errorToasts"] == [])
PY

stop_program "$pid"
echo "learner's day window test passed; screenshots in $artifacts"
