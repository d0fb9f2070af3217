#!/bin/sh
# Runs a command inside a private D-Bus session with a throwaway Secret
# Service (gnome-keyring, its "login" keyring created and unlocked with a
# fixed password). Works without a display, as root, in CI. The keyring
# lives in a temporary folder that is removed afterwards, so the user's own
# keyring is never touched.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -m 0700 "$tmp/data" "$tmp/run"
export XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" HOME="$tmp"
dbus-run-session -- sh -c '
  printf "%s" orquilo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  "$@"
' sh "$@"
