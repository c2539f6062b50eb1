#!/usr/bin/env bash
# The browser mode's resident memory when it idles after the page's first reads, beside the bare
# sqlite3 shell reading the same tables of the same database, in the same run.
#
#   scripts/bench_serve_memory.sh <pavendor-serve> [earlier pavendor-serve] [runs]
#
# An earlier build given as the second argument is measured the same way, interleaved. Each
# figure is the median resident size over the runs (default 5), with the libraries the program
# loads.
set -euo pipefail
source "$(dirname "$0")/serve_program.sh"

program=$(realpath "$1")
earlier=${2:+$(realpath "$2")}
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

commands=(settings_get notes_list vocabulary_list folders_list tags_list groups_list)
queries='SELECT * FROM settings; SELECT * FROM notes; SELECT * FROM vocabulary;
SELECT * FROM vocabulary_folders; SELECT * FROM tags; SELECT * FROM vocabulary_groups;'

resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Starts the program on a fresh folder, asks the first screens' reads, waits for it to settle and
# prints its resident size; leaves the database behind for the baseline.
measure_program() {
  serve_start "$1" "$work/$2"
  for command in "${commands[@]}"; do serve_call "$command" >/dev/null; done
  sleep 1
  resident_kib "$serve_pid"
  kill "$serve_pid"
  wait "$serve_pid" || true
}

measure_sqlite() {
  local db="$work/$1/data/app.pavendor.desktop/pavendor.db" pid kib
  printf '%s\n.shell sleep 2\n' "$queries" | sqlite3 "$db" >/dev/null &
  pid=$!
  sleep 1
  kib=$(resident_kib "$pid")
  wait "$pid"
  echo "$kib"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=() theirs=() base=()
for _ in $(seq "$runs"); do
  ours+=("$(measure_program "$program" ours)")
  base+=("$(measure_sqlite ours)")
  if [ -n "$earlier" ]; then theirs+=("$(measure_program "$earlier" earlier)"); fi
done

sqlite_kib=$(printf '%s\n' "${base[@]}" | median)
report() {
  local kib
  kib=$(printf '%s\n' "${@:3}" | median)
  printf '%-28s %8.1f MiB  %5.2fx sqlite3  (%d libraries)\n' "$1" "$(bc -l <<<"$kib / 1024")" \
    "$(bc -l <<<"$kib / $sqlite_kib")" "$(ldd "$2" | wc -l)"
}
printf '%-28s %8.1f MiB\n' "sqlite3, the same reads" "$(bc -l <<<"$sqlite_kib / 1024")"
report "pavendor-serve" "$program" "${ours[@]}"
if [ -n "$earlier" ]; then report "earlier pavendor-serve" "$earlier" "${theirs[@]}"; fi
echo "resident memory when idle after the first screens' reads, median of $runs runs"
