#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test:
# the back end's GoogleTest suite under ctest, the front end's linters and Vitest suite, and
# the end-to-end tests in Chromium against the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
build=build-asan

# The program embeds the built front end, so it is built first.
(cd frontend && npm run --silent build)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVENDOR_SANITIZE=ON -DPAVENDOR_WERROR=ON \
  -DPAVENDOR_TEST_HOOKS=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# A short, seeded run of every fuzz target over its committed corpus.
scripts/fuzz.sh 10

cd frontend
npm run --silent lint
npm run --silent test
if [ -f e2e/README.md ] && grep -q '"e2e"' package.json; then
  PAVENDOR_BIN="$PWD/../$build/pavendor" npm run --silent e2e
fi
