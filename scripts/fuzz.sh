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
for target in "${targets[@]}"; do
  corpus=fuzz/corpus/${target%_fuzz}
  crashes=fuzz/crashes/${target%_fuzz}
  mkdir -p "$corpus" "$crashes"
  work=$(mktemp -d)
  echo "fuzz: $target for ${seconds}s"
  "$build/fuzz/$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$work" "$corpus" 2>"$work.log" || {
    tail -40 "$work.log"
    rm -rf "$work" "$work.log"
    exit 1
  }
  rm -rf "$work" "$work.log"
done
