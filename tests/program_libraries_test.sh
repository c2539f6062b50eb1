#!/usr/bin/env bash
# The window program links none of the network and TLS libraries: libcurl is opened at the first
# request, and its tree (gnutls, OpenSSL and the rest) would otherwise load, and cost memory, at
# every start. The browser mode, with its HTTP server, is the program `<binary>-serve`
# beside it. Usage: program_libraries_test.sh <pavendor binary>.
set -euo pipefail

bin=$1
if ! command -v readelf >/dev/null; then
  echo "skipped: readelf is not installed"
  exit 77
fi
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: no NEEDED entries read from $bin"; exit 1; }
status=0
for library in libcurl libgnutls libssl libcrypto libcpp-httplib; do
  found=$(grep -E "^${library}[.-]" <<<"$needed" || true)
  if [ -n "$found" ]; then
    echo "FAIL: $bin needs $found"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "none of the network libraries is needed at start"

# Without its browser-mode program beside it, --serve says which file is missing and fails.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$bin" "$tmp/pavendor"
if output=$("$tmp/pavendor" --serve 2>&1); then
  echo "FAIL: --serve succeeded without pavendor-serve"
  status=1
elif ! grep -qF "the browser mode's program $tmp/pavendor-serve could not be started" <<<"$output"; then
  echo "FAIL: --serve without pavendor-serve said: $output"
  status=1
fi
exit "$status"
