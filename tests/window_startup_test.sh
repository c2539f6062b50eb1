#!/usr/bin/env bash
# Start-up of the real program: a command the page sends while set-up still runs waits for it
# and is answered; the page's process runs in WebKit's sandbox where bubblewrap works; once the
# page has loaded, no thread of the program runs in a real-time scheduling class; and a stop
# signal at any moment of start-up, in the window and in browser mode, ends the program cleanly.
# Usage: window_startup_test.sh <pavendor binary built with the test hooks>. Exit 77 (skipped)
# without Xvfb.
set -euo pipefail

bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window/lib.sh"
require_tools
enter_virtual_display "$@"
make_temp_home
pid=''
log_file=$XDG_STATE_HOME/app.pavendor.desktop/logs/pavendor.log

# The page's process below the program, and the chain of process names above it; with a variable
# name, that variable in the page's process's environment instead (empty when it has none).
web_process_chain() {
  python3 - "$pid" "${1:-}" <<'PY'
import os, sys
parent, name = {}, {}
for entry in os.listdir("/proc"):
    if entry.isdigit():
        try:
            parent[int(entry)] = int(open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()[1])
            name[int(entry)] = open(f"/proc/{entry}/comm").read().strip()
        except OSError:
            pass
root = int(sys.argv[1])
for child, comm in name.items():
    if comm.startswith("WebKitWebProces"):
        chain, p = [], child
        while p in parent and p != root:
            chain.append(name.get(p, "?"))
            p = parent[p]
        if p == root:
            if sys.argv[2]:
                environ = open(f"/proc/{child}/environ", "rb").read().split(b"\0")
                prefix = sys.argv[2].encode() + b"="
                print(next((v[len(prefix):].decode() for v in environ if v.startswith(prefix)), ""))
            else:
                print(" ".join(chain))
            sys.exit(0)
sys.exit(1)
PY
}

# 1. Set-up held back until the page has sent its first command: the answer waits for set-up.
gate=$tmp/setup-gate
PAVENDOR_TEST_SETUP_GATE=$gate PAVENDOR_TEST_SCRIPT=$here/window/setup_wait.js \
  "$bin" >"$tmp/wait.out" 2>"$tmp/wait.err" &
pid=$!
deadline=$((SECONDS + 120))
until grep -q 'PAVENDOR_SETUP_COMMAND_SENT' "$tmp/wait.out" "$tmp/wait.err" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the page sent a command"
  [ $SECONDS -lt $deadline ] || fail "the page sent no command within 120 s"
  sleep 0.1
done
sleep 1
grep -q '^PAVENDOR_TEST_RESULT ' "$tmp/wait.out" && fail "answered before set-up ran"
grep -q 'database ready at' "$log_file" 2>/dev/null && fail "set-up ran before the gate opened"
released=$(date +%s%3N)
touch "$gate"
deadline=$((SECONDS + 60))
until grep -q '^PAVENDOR_TEST_RESULT ' "$tmp/wait.out" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before answering"
  [ $SECONDS -lt $deadline ] || fail "no answer within 60 s of set-up"
  sleep 0.1
done
sed -n 's/^PAVENDOR_TEST_RESULT //p' "$tmp/wait.out" >"$tmp/wait.json"
python3 - "$tmp/wait.json" "$released" <<'PY' || fail "the command sent during set-up"
import json, sys
r = json.load(open(sys.argv[1]))
released = int(sys.argv[2])
if "hookError" in r:
    sys.exit(f"the page's script failed: {r['hookError']}")
if not (r["answer"].get("ok") is True and "uiLanguage" in r["answer"].get("value", {})):
    sys.exit(f"not answered: {json.dumps(r['answer'])}")
if not r["sentAt"] < released <= r["answeredAt"] + 50:
    sys.exit(f"sent at {r['sentAt']}, set-up released at {released}, answered at {r['answeredAt']}")
PY

# 2. The page's process runs inside bubblewrap where it can; otherwise the log says so. It
# compiles its scripts to machine code only after their first few thousand runs.
chain=$(web_process_chain) || fail "no page process below the program"
tiers=$(web_process_chain JSC_thresholdForJITAfterWarmUp)
[ "$tiers" = 5000 ] || fail "the page's process compiles after ${tiers:-the default count of} runs"
if [ -x /usr/bin/bwrap ] && [ -x /usr/bin/xdg-dbus-proxy ] &&
  bwrap --ro-bind / / --unshare-user-try --unshare-pid --unshare-uts /bin/true 2>/dev/null; then
  [[ " $chain " == *" bwrap "* ]] || fail "the page's process is not sandboxed (above it: $chain)"
  grep -q "without WebKit's sandbox" "$log_file" && fail "the log says the sandbox is off"
else
  grep -q "without WebKit's sandbox" "$log_file" || fail "no log line for the missing sandbox"
fi
# WebKit starts the threads that carry the page's messages in a real-time class where the system
# allows it (as root, or through RealtimeKit); the program moves them back once the page has loaded.
real_time=$(ps -L -o cls=,comm= -p "$pid" | awk '$1 == "RR" || $1 == "FF"')
[ -z "$real_time" ] || fail "threads of the program run in a real-time class: $real_time"
kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly on SIGTERM"
pid=''

# A count the learner's environment sets is the one the page's process gets.
JSC_thresholdForJITAfterWarmUp=700 "$bin" >"$tmp/tiers.out" 2>"$tmp/tiers.err" &
pid=$!
deadline=$((SECONDS + 60))
until tiers=$(web_process_chain JSC_thresholdForJITAfterWarmUp); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its page's process started"
  [ $SECONDS -lt $deadline ] || fail "no page process within 60 s"
  sleep 0.1
done
[ "$tiers" = 700 ] || fail "the count 700 became ${tiers:-the default} in the page's process"
kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly on SIGTERM"
pid=''

# 3. A stop at any moment from the first line of the program on ends it with status 0.
catches_term() {  # the program runs (not the shell forked to start it) and catches SIGTERM (bit 15)
  local mask
  # Until the fork execs, the child is this shell, whose exit trap catches SIGTERM too.
  case $(readlink /proc/"$1"/exe 2>/dev/null) in "$bin"*) ;; *) return 1 ;; esac
  mask=$(awk '/^SigCgt:/ {print $2}' /proc/"$1"/status 2>/dev/null) || return 1
  [ -n "$mask" ] && (((16#$mask >> 14) & 1))
}
stop_at() {  # label seconds command...
  local label=$1 pause=$2 status=0
  shift 2
  "$@" >"$tmp/stop.out" 2>"$tmp/stop.err" &
  pid=$!
  until catches_term "$pid"; do
    kill -0 "$pid" 2>/dev/null || fail "$label: the program ended by itself"
    sleep 0.001
  done
  sleep "$pause"
  kill -TERM "$pid"
  timeout 30 tail --pid="$pid" -f /dev/null || fail "$label: still running 30 s after SIGTERM at ${pause} s"
  wait "$pid" || status=$?
  pid=''
  [ "$status" = 0 ] || fail "$label: SIGTERM at ${pause} s ended the program with status $status"
}
for pause in 0 0.02 0.05 0.1 0.2 0.4 0.7 1 1.5 2.5; do
  stop_at window "$pause" "$bin"
  stop_at "browser mode" "$pause" "$bin" --serve
done

echo "window start-up test passed"
