#!/bin/sh
# Runs a command with a private, unlocked Secret Service (gnome-keyring) in a temporary home.
# Use under `dbus-run-session --`. Exits 77 (skipped) when no keyring daemon is installed.
set -e
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets)"
"$@"
