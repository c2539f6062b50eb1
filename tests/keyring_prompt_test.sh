#!/usr/bin/env bash
# A secret store that asks the learner for a password, and a learner who declines: the program
# keeps answering while the prompt is up, asks once, and keeps the secret in its own database.
# Runs the real program in browser mode beside gnome-keyring and its prompter on a virtual
# display, inside a private session bus. Usage: keyring_prompt_test.sh <pavendor binary>.
# Exit 77 (skipped) when a tool is missing.
set -euo pipefail

bin=$(realpath "$1")
for tool in Xvfb dbus-run-session gnome-keyring-daemon xdotool curl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
[ -x /usr/libexec/gcr-prompter ] || { echo "skipped: gcr-prompter is not installed"; exit 77; }

# The display comes first so that the prompter the bus starts can open it.
if [ -z "${PAVENDOR_KEYRING_TEST_INNER:-}" ]; then
  exec "$(dirname "$0")/window/with_display.sh" 1280x800x24 dbus-run-session -- \
    env PAVENDOR_KEYRING_TEST_INNER=1 "$0" "$@"
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export no_proxy=127.0.0.1,localhost NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0
log_file=$XDG_STATE_HOME/app.pavendor.desktop/logs/pavendor.log

fail() {
  echo "FAIL: $*"
  tail -n 20 "$tmp"/*.err 2>/dev/null || true
  exit 1
}

port='' token='' pid=''
start() {  # extra environment for the program
  env "$@" "$bin" --serve >"$tmp/out" 2>>"$tmp/program.err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do grep -q '^serving ' "$tmp/out" 2>/dev/null && break; sleep 0.1; done
  local line
  line=$(head -n 1 "$tmp/out") || true
  [[ $line == serving* ]] || fail "the program did not start"
  port=$(sed -E 's|.*127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$line")
  token=$(sed -E 's|.*token=||' <<<"$line")
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || fail "the program did not end cleanly"
}
# ipc <command> <json>: the answer's body; fails when it takes longer than two seconds.
ipc() {
  curl -sS -m 2 -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "$2" "http://127.0.0.1:$port/ipc/$1" || fail "$1 did not answer within two seconds"
}
key_of() { python3 -c 'import json,sys; print(json.load(sys.stdin)["geminiApiKey"])'; }
prompt_visible() { xdotool search --onlyvisible --class gcr-prompter >/dev/null 2>&1; }

# A start without any store leaves the AI key in the database.
start DBUS_SESSION_BUS_ADDRESS= DISPLAY=
[ "$(ipc settings_update '{"patch":{"geminiApiKey":"clear-key"}}' | key_of)" = clear-key ] ||
  fail "the key was not saved"
stop

# A store without a keyring yet: keeping the key needs one, and the prompter asks for its password.
gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>"$tmp/keyring.err" &
pids+=("$!")
start
for _ in $(seq 150); do prompt_visible && break; sleep 0.1; done
prompt_visible || fail "the secret store never prompted"

# While the prompt waits, every command answers, the key included.
for _ in 1 2 3 4; do
  [ "$(ipc settings_get '{}' | key_of)" = clear-key ] || fail "the key was not readable"
done
ipc auth_status '{}' | grep -q '"authenticated":false' || fail "auth_status did not answer"

window=$(xdotool search --onlyvisible --class gcr-prompter | tail -n 1)
xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 50); do prompt_visible || break; sleep 0.1; done
prompt_visible && fail "the prompt did not go away"

# The refusal holds for the session: reads and writes of the key bring no second prompt.
for _ in 1 2 3 4; do
  [ "$(ipc settings_get '{}' | key_of)" = clear-key ] || fail "the key was lost after the refusal"
done
[ "$(ipc settings_update '{"patch":{"geminiApiKey":"new-key"}}' | key_of)" = new-key ] ||
  fail "the key could not be changed after the refusal"
for _ in $(seq 30); do
  prompt_visible && fail "the store prompted again after the learner declined"
  sleep 0.1
done
[ "$(grep -c 'the secret store refused' "$log_file")" = 1 ] ||
  fail "expected one refusal in the log: $(grep secrets "$log_file")"
stop

echo "keyring prompt test passed"
