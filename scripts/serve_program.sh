# Sourced by the browser mode's benchmark scripts: starts a browser-mode program and calls its
# commands.

# serve_start <program> <folder>: starts the program with its data in a fresh folder and waits for
# its address; sets serve_pid, serve_port and serve_token.
serve_start() {
  local home=$2 line
  rm -rf "$home" && mkdir -p "$home"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" DBUS_SESSION_BUS_ADDRESS='' "$1" >"$home/out" 2>/dev/null &
  serve_pid=$!
  for _ in $(seq 100); do
    [ -s "$home/out" ] && break
    sleep 0.05
  done
  line=$(head -n 1 "$home/out")
  serve_port=$(sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/' <<<"$line")
  serve_token=${line##*token=}
}

# serve_call <command> [arguments as JSON]: prints the command's answer.
serve_call() {
  curl -sf --noproxy '*' -X POST -H "Authorization: Bearer $serve_token" \
    -H 'Content-Type: application/json' -d "${2:-{\}}" "http://127.0.0.1:$serve_port/ipc/$1"
}
