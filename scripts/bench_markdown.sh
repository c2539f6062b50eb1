#!/usr/bin/env bash
# Markdown conversion benchmark: a 1 MB Markdown file to note HTML and back, beside the cmark
# library on the same file. Installs Debian's cmark when missing, builds optimised and runs.
# Usage: scripts/bench_markdown.sh [runs] [markdown file]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f /usr/include/cmark.h ]; then
  apt-get install -y --no-install-recommends cmark libcmark-dev >/dev/null
fi
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAVENDOR_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target markdown_bench >/dev/null
exec "$build/bench/markdown_bench" "$@"
