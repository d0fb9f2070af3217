#!/bin/sh
# Runs a command on a private virtual display (Xvfb, a free display number
# chosen by xvfb-run) inside scripts/with-keyring.sh: a private D-Bus
# session, a throwaway keyring for the sign-in the plug-in windows look up,
# and a temporary home, so that nothing of the user's is touched. Works
# headless, as root, in CI; parallel runs each get their own server. The
# exit status is the command's own.
#
#   with-display.sh [--no-session-bus] command...
#
# --no-session-bus gives the command no D-Bus session at all (an address
# that leads nowhere, so nothing is started on demand either): the sign-in
# finds no keyring, as on a machine without a desktop session.
set -eu
# GTK would look for the accessibility bus and wait for a registry a bare
# display never starts.
export NO_AT_BRIDGE=1 GTK_A11Y=none
display="-screen 0 1280x1024x24 -nolisten tcp"
if [ "${1:-}" = "--no-session-bus" ]; then
  shift
  export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/oq-no-session-bus"
  exec xvfb-run -a -s "$display" "$@"
fi
exec xvfb-run -a -s "$display" "$(dirname "$0")/with-keyring.sh" "$@"
