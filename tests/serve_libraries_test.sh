#!/usr/bin/env bash
# The browser mode's program shows no window: it loads none of the window's libraries (GTK, WebKit
# and what they bring: JavaScriptCore, libsoup, GStreamer, speech synthesis).
# Usage: serve_libraries_test.sh <pavendor-serve binary>
set -euo pipefail

libraries=$(ldd "$1")
found=$(grep -oE 'lib(webkit2gtk|javascriptcoregtk|gtk-3|gdk-3|soup-3|gst[a-z]*|flite)[^ ]*' \
  <<<"$libraries" | sort -u || true)
if [ -n "$found" ]; then
  echo "the browser mode loads the window's libraries:" $found >&2
  exit 1
fi
echo "the browser mode loads $(wc -l <<<"$libraries") libraries, none of the window's"
