#!/usr/bin/env bash
# Sets up, builds an optimised program and starts it. Arguments go to the program
# (for example `--serve` for the browser mode).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build-release
# The program embeds the built front end.
(cd frontend && npm run --silent build)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVENDOR_TESTS=OFF \
  -DPAVENDOR_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target pavendor
exec "$build/pavendor" "$@"
