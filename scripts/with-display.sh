#!/bin/sh
# Runs a command on a private virtual display (Xvfb, a free display number
# chosen by xvfb-run) inside a private D-Bus session, as WebKitGTK wants one.
# Works headless, as root, in CI; parallel runs each get their own server.
# The exit status is the command's own.
set -eu
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- "$@"
