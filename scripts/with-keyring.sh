#!/bin/sh
# Runs a command inside a private D-Bus session with a throwaway Secret
# Service (gnome-keyring, its "login" keyring created and unlocked with a
# fixed password). Works without a display, as root, in CI. The keyring
# lives in a temporary folder that is removed afterwards, so the user's own
# keyring is never touched. The exit status is the command's own: cleaning
# up never turns a passing run into a failure.
set -eu
tmp=$(mktemp -d)

# The keyring daemon forks away from the session and outlives the bus for a
# moment, still writing its keyring files; removing the folder under it fails
# with "Directory not empty". Stop the daemons that belong to this run (found
# by their runtime folder, so parallel runs leave each other alone), then
# retry the removal for a few seconds.
# One grep over every process's environment (NUL-separated entries): a
# process or two per process would take most of a minute on a machine
# running hundreds of them.
cleanup() {
  for p in $(grep -lzx "XDG_RUNTIME_DIR=$tmp/run" /proc/[0-9]*/environ 2>/dev/null); do
    p=${p#/proc/}
    kill "${p%/environ}" 2>/dev/null || true
  done
  i=0
  while [ -e "$tmp" ] && [ $i -lt 50 ]; do
    rm -rf "$tmp" 2>/dev/null || sleep 0.1
    i=$((i + 1))
  done
}
trap 'cleanup; exit 130' INT TERM

mkdir -m 0700 "$tmp/data" "$tmp/run"
export XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" HOME="$tmp"
status=0
dbus-run-session -- sh -c '
  printf "%s" orquilo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  "$@"
' sh "$@" || status=$?
cleanup
exit $status
