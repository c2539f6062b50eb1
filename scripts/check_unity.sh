#!/usr/bin/env bash
# Checks that every target compiles with all of its files in one unity file, the batching in
# which any two files could meet: names that two files give to different things at namespace
# scope fail here even when the usual batches keep the files apart. Syntax only, so it takes a
# few minutes. Usage: scripts/check_unity.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-unity-check}")

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVENDOR_SANITIZE=ON \
  -DPAVENDOR_TEST_HOOKS=ON -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 >/dev/null
# The generated sources, which the unity files include; the front end's pack needs its packer.
ninja -C "$build" generated/cefr_words.cpp generated/irregular_forms.cpp pack_assets >/dev/null
(cd "$build" && eval "$(ninja -t commands generated/embedded_assets.cpp | tail -1)")

check() {
  local dir=$1 failed=0 checked=0
  while IFS= read -r unity; do
    checked=$((checked + 1))
    local object=${unity#"$dir"/}.o
    local command
    command=$(ninja -C "$dir" -t commands "$object" | tail -1)
    local limit=-fmax-errors=0
    [[ $command == *clang* ]] && limit=-ferror-limit=0
    echo "check_unity: ${object%%.dir/*}"
    if ! (cd "$dir" && eval "$command -fsyntax-only $limit"); then failed=1; fi
  done < <(find "$dir" -path '*/Unity/unity_*_cxx.cxx' | sort)
  ((checked > 0)) || { echo "check_unity: no unity file in $dir" >&2; return 1; }
  return "$failed"
}

status=0
check "$build" || status=1

# The fuzz build compiles the library with clang.
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B "$build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPAVENDOR_FUZZ=ON -DPAVENDOR_TESTS=OFF -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 >/dev/null
  ninja -C "$build-fuzz" generated/cefr_words.cpp generated/irregular_forms.cpp >/dev/null
  check "$build-fuzz" || status=1
fi
exit "$status"
