#!/usr/bin/env bash
# Start-up benchmark of the desktop program beside two peers, interleaved in one run:
#   floor     bench/startup_floor, a bare WebKitGTK program (window, web view, a tiny page from a
#             custom scheme, one answered script message): what WebKit itself costs;
#   pavendor  the program;
#   chromium  Chromium in --app mode on `pavendor --serve`, what a learner might run instead.
# For each: the median time from exec to the page's own first answered command, and PSS and USS summed
# over the process and everything below it (WebKit's or Chromium's processes, the server), taken
# 2 s after the answer, and the anonymous memory among it (the heaps: what the program itself
# allocates, which does not move with other programs mapping the same libraries, as PSS does);
# then the ratios. Runs in its own session bus on Xvfb, with accessibility
# left on as in a learner's session. Compositing follows PAVENDOR_ACCELERATED_COMPOSITING in both
# WebKit programs; the floor's page process is sandboxed when the program's can be.
# Usage: scripts/bench_startup.sh [pavendor binary] [runs] [floor binary]. The program must be
# built with the test hooks (-DPAVENDOR_TEST_HOOKS=ON) and the floor target `startup_floor`.
# PAVENDOR_BENCH_BEFORE=<an earlier pavendor binary> adds it as the peer "before", measured the
# same way in the same run. PAVENDOR_BENCH_DETAIL=1 prints each process's figures as it is
# measured (on standard error), to find which process holds the difference.
set -euo pipefail
bin=$(realpath "${1:-build/pavendor}")
runs=${2:-8}
floor=$(realpath "${3:-$(dirname "$bin")/bench/startup_floor}")

if [ -z "${PAVENDOR_BENCH_INNER:-}" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
    env PAVENDOR_BENCH_INNER=1 PAVENDOR_BENCH_BEFORE="${PAVENDOR_BENCH_BEFORE:-}" \
    "$0" "$bin" "$runs" "$floor"
fi

tmp=$(mktemp -d)
# Every program a measure starts is listed here: the measures run in subshells (command
# substitutions), whose background jobs this shell's `jobs` does not see.
started() { echo "$1" >>"$tmp/started"; }
cleanup() {
  local pid
  for pid in $(jobs -p) $(cat "$tmp/started" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null || true; }
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
floor_args=()
[ -x /usr/bin/bwrap ] && [ -x /usr/bin/xdg-dbus-proxy ] && floor_args=(--sandbox)
have_chromium=1
command -v chromium >/dev/null || have_chromium=0

# The page's own first command, answered, as the floor's: a script run before the page's own notes
# when the page first reads an answer of the shell's channel (an envelope, {"ok": ...}), and the
# hook, run once the page has loaded, waits for that moment.
cat >"$tmp/start.js" <<'JS'
(() => {
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (window.__firstAnswerAt === undefined && typeof text === 'string' &&
        text.startsWith('{"ok":')) {
      window.__firstAnswerAt = Date.now();
    }
    return parse.call(this, text, reviver);
  };
})();
JS
cat >"$tmp/probe.js" <<'JS'
while (window.__firstAnswerAt === undefined) await new Promise((resolve) => setTimeout(resolve, 5));
return { answeredAt: window.__firstAnswerAt };
JS

# Reads, through Chromium's debugging port, when the page's first command came back: the end of
# the first /ipc/ request in the page's resource timing, in epoch milliseconds.
cat >"$tmp/first_ipc.py" <<'PY'
import base64, json, os, socket, struct, sys, time, urllib.request
expr = ("(() => { const e = performance.getEntriesByType('resource')"
        ".find((r) => r.name.includes('/ipc/')); "
        "return e ? Math.round(performance.timeOrigin + e.responseEnd) : null; })()")
def evaluate(ws_url):
    host, path = ws_url[len("ws://"):].split("/", 1)
    h, p = host.split(":")
    s = socket.create_connection((h, int(p)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        buf += s.recv(4096)
    buf = buf.split(b"\r\n\r\n", 1)[1]
    body = json.dumps({"id": 1, "method": "Runtime.evaluate",
                       "params": {"expression": expr, "returnByValue": True}}).encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    if len(body) < 126:
        head += bytes([0x80 | len(body)])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(body))
    s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(body)))
    def need(n):
        nonlocal buf
        while len(buf) < n:
            chunk = s.recv(65536)
            if not chunk:
                raise EOFError
            buf += chunk
    while True:
        need(2)
        length = buf[1] & 0x7F
        offset = 2
        if length == 126:
            need(4); length = struct.unpack(">H", buf[2:4])[0]; offset = 4
        elif length == 127:
            need(10); length = struct.unpack(">Q", buf[2:10])[0]; offset = 10
        need(offset + length)
        frame, buf = buf[offset:offset + length], buf[offset + length:]
        message = json.loads(frame)
        if message.get("id") == 1:
            return message["result"]["result"].get("value")
deadline = time.time() + 60
last = "no page yet"
while time.time() < deadline:
    try:
        # Read at every try: Chromium may be caught writing the file, with half its port in it.
        port = open(sys.argv[1]).read().split()[0]
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5))
        pages = [t for t in targets if t.get("type") == "page" and "127.0.0.1" in t.get("url", "")]
        if pages:
            value = evaluate(pages[0]["webSocketDebuggerUrl"])
            if value:
                print(value)
                sys.exit(0)
            last = "the page has made no command yet"
        else:
            last = "no page: " + ", ".join(t.get("url", "") for t in targets)
    except (OSError, EOFError, ValueError, KeyError, IndexError) as error:
        last = repr(error)
    time.sleep(0.2)
print(last, file=sys.stderr)
sys.exit(1)
PY

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

# "PSS USS anonymous" in KiB, summed over the given processes and everything below them.
memory_kib() {
  local pid
  for pid in $(for root in "$@"; do descendants "$root"; done | sort -u); do
    if [ -n "${PAVENDOR_BENCH_DETAIL:-}" ]; then
      awk -v name="$(head -c 40 /proc/"$pid"/cmdline 2>/dev/null | tr '\0' ' ')" \
        '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} /^Anonymous:/ {a = $2}
         END {printf "  PSS %6.1f USS %6.1f anon %6.1f MiB  %s\n", p / 1024, u / 1024, a / 1024, name}' \
        /proc/"$pid"/smaps_rollup >&2 2>/dev/null || true
    fi
    cat /proc/"$pid"/smaps_rollup 2>/dev/null || true
  done | awk '/^Pss:/ {pss += $2} /^Private_(Clean|Dirty):/ {uss += $2} /^Anonymous:/ {anon += $2}
    END {print pss + 0, uss + 0, anon + 0}'
}

wait_for() {  # file pattern pid
  local deadline=$((SECONDS + 90))
  # The line counts once it is whole: on a busy machine a reader can catch it half written.
  until grep -q "$2" "$1" 2>/dev/null && [ -z "$(tail -c 1 "$1")" ]; do
    kill -0 "$3" 2>/dev/null || { echo "the program ended early:"; tail "$tmp"/*.err; exit 1; }
    [ $SECONDS -lt $deadline ] || { echo "no answer in 90 s"; exit 1; }
    sleep 0.01
  done
}

stop() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    wait "$pid" 2>/dev/null || true
    # Gone now: its number may be handed to another process before the clean-up runs.
    sed -i "/^$pid\$/d" "$tmp/started"
  done
}

# Each measure prints "ms PSS-KiB USS-KiB anonymous-KiB".
measure_floor() {
  local start pid answered
  start=$(date +%s%3N)
  "$floor" "${floor_args[@]}" >"$tmp/floor.out" 2>"$tmp/floor.err" &
  pid=$!
  started "$pid"
  wait_for "$tmp/floor.out" '^FLOOR_ANSWERED' "$pid"
  answered=$(sed -n 's/^FLOOR_ANSWERED \([0-9]*\).*/\1/p' "$tmp/floor.out")
  sleep 2
  echo "$((answered - start)) $(memory_kib "$pid")"
  stop "$pid"
}

measure_pavendor() {
  measure_program "$bin"
}

measure_before() {
  measure_program "$before"
}

measure_program() {
  local start pid answered
  start=$(date +%s%3N)
  PAVENDOR_TEST_START_SCRIPT=$tmp/start.js PAVENDOR_TEST_SCRIPT=$tmp/probe.js "$1" \
    >"$tmp/pavendor.out" 2>"$tmp/pavendor.err" &
  pid=$!
  started "$pid"
  wait_for "$tmp/pavendor.out" '^PAVENDOR_TEST_RESULT' "$pid"
  answered=$(sed -n 's/.*"answeredAt":\([0-9]*\).*/\1/p' "$tmp/pavendor.out")
  sleep 2
  echo "$((answered - start)) $(memory_kib "$pid")"
  stop "$pid"
}

measure_chromium() {
  local start server browser url answered
  rm -f "$tmp/chromium-profile/DevToolsActivePort"
  start=$(date +%s%3N)
  "$bin" --serve >"$tmp/serve.out" 2>"$tmp/serve.err" &
  server=$!
  started "$server"
  wait_for "$tmp/serve.out" '^serving http' "$server"
  url=$(sed -n 's/^serving \(http[^ ]*\)$/\1/p' "$tmp/serve.out")
  chromium --app="$url" --user-data-dir="$tmp/chromium-profile" --no-sandbox --no-first-run \
    --no-default-browser-check --disable-background-networking --disable-component-update \
    --disable-sync --remote-debugging-port=0 >"$tmp/chromium.out" 2>"$tmp/chromium.err" &
  browser=$!
  started "$browser"
  local deadline=$((SECONDS + 60))
  until [ -s "$tmp/chromium-profile/DevToolsActivePort" ]; do
    [ $SECONDS -lt $deadline ] || { echo "chromium opened no debugging port"; exit 1; }
    sleep 0.05
  done
  answered=$(python3 "$tmp/first_ipc.py" "$tmp/chromium-profile/DevToolsActivePort" 2>"$tmp/first_ipc.err") ||
    { echo "chromium's page sent no command ($(cat "$tmp/first_ipc.err"))"; exit 1; }
  sleep 2
  echo "$((answered - start)) $(memory_kib "$browser" "$server")"
  stop "$browser" "$server"
}

peers=(floor pavendor)
before=${PAVENDOR_BENCH_BEFORE:-}
if [ -n "$before" ]; then
  before=$(realpath "$before")
  peers+=(before)
fi
[ "$have_chromium" = 1 ] && peers+=(chromium)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); floor ${floor_args[*]:-without sandbox}"
# One start each to create the data folders and profiles; not counted.
for peer in "${peers[@]}"; do "measure_$peer" >/dev/null; done

declare -A times pss uss anon
for run in $(seq "$runs"); do
  # The order turns each run, so that none always starts on a machine left busy by another.
  order=("${peers[@]:$((run % ${#peers[@]}))}" "${peers[@]:0:$((run % ${#peers[@]}))}")
  line="run $run:"
  for peer in "${order[@]}"; do
    read -r ms p u a < <("measure_$peer") || true
    [[ "${a:-}" =~ ^[0-9]+$ ]] || { echo "run $run: $peer failed: $ms $p $u $a"; exit 1; }
    # A start whose answer time could not be read is left out rather than counted as a time.
    if ! [[ "$ms" =~ ^[0-9]+$ ]]; then
      line+=" $peer no answer time, not counted;"
      continue
    fi
    times[$peer]+="$ms "
    pss[$peer]+="$p "
    uss[$peer]+="$u "
    anon[$peer]+="$a "
    line+=" $peer ${ms} ms $((p / 1024))/$((u / 1024))/$((a / 1024)) MiB;"
  done
  echo "$line"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {n = NR; print (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2}'; }
declare -A mt mp mu ma
for peer in "${peers[@]}"; do
  # shellcheck disable=SC2086
  mt[$peer]=$(median ${times[$peer]})
  # shellcheck disable=SC2086
  mp[$peer]=$(median ${pss[$peer]})
  # shellcheck disable=SC2086
  mu[$peer]=$(median ${uss[$peer]})
  # shellcheck disable=SC2086
  ma[$peer]=$(median ${anon[$peer]})
  counted=$(wc -w <<<"${times[$peer]}")
  awk -v n="$peer" -v t="${mt[$peer]}" -v p="${mp[$peer]}" -v u="${mu[$peer]}" -v a="${ma[$peer]}" \
    -v r="$counted" 'BEGIN {printf "%-9s median of %d: first command after %.0f ms; PSS %.0f MiB, USS %.0f MiB, anonymous %.1f MiB\n", n, r, t, p / 1024, u / 1024, a / 1024}'
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
echo "pavendor/floor: time $(ratio "${mt[pavendor]}" "${mt[floor]}")x, PSS $(ratio "${mp[pavendor]}" "${mp[floor]}")x, USS $(ratio "${mu[pavendor]}" "${mu[floor]}")x, anonymous $(ratio "${ma[pavendor]}" "${ma[floor]}")x"
if [ -n "$before" ]; then
  echo "before/floor: time $(ratio "${mt[before]}" "${mt[floor]}")x, PSS $(ratio "${mp[before]}" "${mp[floor]}")x, USS $(ratio "${mu[before]}" "${mu[floor]}")x, anonymous $(ratio "${ma[before]}" "${ma[floor]}")x"
fi
if [ "$have_chromium" = 1 ]; then
  echo "pavendor/chromium: time $(ratio "${mt[pavendor]}" "${mt[chromium]}")x, PSS $(ratio "${mp[pavendor]}" "${mp[chromium]}")x, USS $(ratio "${mu[pavendor]}" "${mu[chromium]}")x"
fi
