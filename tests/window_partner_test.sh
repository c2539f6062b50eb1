#!/usr/bin/env bash
# A partner call in the real window: the app signs in to a fake account service, fetches a ticket,
# joins the fake partner server's lobby, calls its one learner and sends audio frames captured
# from WebKit's mock microphone. Needs a program built with the test hooks and Node with the
# front end's packages installed.
# Usage: window_partner_test.sh <pavendor binary>. Exit 77 (skipped) without Xvfb or Node.
set -euo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools node
require_node_packages ws
enter_virtual_display "$@"
make_temp_home
pid=''

# The partner server is the account service too.
start_fake_service partner node "$here/window/fake_partner.mjs" "$tmp/partner.port" "$tmp/partner.json"
export KEPRA_API_URL=$fake_url

PAVENDOR_TEST_SCRIPT=$(page_script partner) PAVENDOR_TEST_EXIT=1 "$bin" >"$tmp/app.out" 2>"$tmp/app.err" &
pid=$!
read_page_result 180

check_page_result "$tmp/partner.json" <<'PY'
print(json.dumps(r, indent=1))
s = json.load(open(args[0]))
print(json.dumps(s))
check("peer", r.get("peer") == "Echo", r.get("peer"))
check("summary", r.get("summary") == "Call ended", r.get("summary"))
check("waveform", r.get("waveformLive") is True and r.get("micLine") == "Your microphone is on", r)
check("ticket", s["tickets"] == 1 and s["refused"] == 0, s)
check("join", s["joins"][:1] == [{"topic": "travel", "level": "any"}], s["joins"])
check("frames", s["frames"] >= 3 and all(n > 0 and n % 2 == 0 for n in s["sizes"]), s)
check("echoed voice", r.get("partnerSpeaking") is True, r)
check("link check", s["pings"] >= 1, s)
PY

wait_program_end "$pid"
echo "partner window test passed"
