#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly with a fixed seed over its
# committed corpus. Usage: scripts/fuzz.sh [seconds per target] [target...]
# A crash leaves its reproducer in fuzz/crashes/<target>/; commit it under fuzz/corpus/<target>/
# once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAVENDOR_FUZZ=ON -DPAVENDOR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Runs one target; its log is shown only when it fails.
run_target() {
  local target=$1
  local corpus=fuzz/corpus/${target%_fuzz}
  local crashes=fuzz/crashes/${target%_fuzz}
  mkdir -p "$corpus" "$crashes"
  local work
  work=$(mktemp -d)
  echo "fuzz: $target for ${seconds}s"
  local status=0
  "$build/fuzz/$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$work" "$corpus" 2>"$work.log" || status=$?
  ((status == 0)) || {
    echo "fuzz: $target failed"
    tail -40 "$work.log"
  }
  rm -rf "$work" "$work.log"
  return "$status"
}
# A target keeps one core busy, so as many run side by side as there are cores.
pids=()
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  run_target "$target" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
