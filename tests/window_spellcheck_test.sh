#!/usr/bin/env bash
# The spell checker in the real window: the embedded word list and the module worker are served
# with their content types under the page's policy, a misspelling is marked and F7 opens the
# spelling menu with suggestions.
# Usage: window_spellcheck_test.sh <pavendor binary> <artifact folder>. Exit 77 (skipped) without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home
pid=''

start_fake_account_service

PAVENDOR_TEST_SCRIPT=$(page_script spellcheck) "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
pids+=("$pid")
window=$(find_window '^Kepra$' 60) || fail "no window titled Kepra"
# The page's console goes to standard error.
wait_for_line "$tmp/app.err" 'PAVENDOR_SPELL_MENU_OPEN' 120 || fail "the page never got to the menu"
sleep 2
import -window "$window" "$artifacts/window-spellcheck.png"

read_page_result 30
check_page_result <<'PY'
check("aff", r["aff"] == {"status": 200, "type": "text/plain; charset=utf-8", "bytes": 3086})
check("words", r["words"] == {"status": 200, "type": "text/plain; charset=utf-8", "bytes": 1345576})
check("marked", r["marked"] == ["teh", "recieve"])
check("menuTitle", r["menuTitle"] == "Spelling suggestions \u00b7 teh")
check("suggestions", len(r["suggestions"]) > 0 and r["suggestions"][0] == "the")
PY
if grep -h '\[spellcheck\]' "$tmp/app.out" "$tmp/app.err"; then
  fail "the spell checker reported a problem"
fi

stop_program "$pid"
echo "spell-check window test passed; screenshot in $artifacts"
