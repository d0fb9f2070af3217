#!/bin/sh
# Measures opening the plug-in windows as a DAW does (oq_window_measure, in
# JUCE's VST3 hosting) on a private virtual display, in three settings:
#   none     no D-Bus session bus at all
#   session  a session bus (dbus-run-session), as every desktop has
#   desktop  a session bus with an accessibility bus running and the Secret
#            Service in use: the plug-in reads a stored sign-in from the
#            keyring (its sign-in calls go to a loopback address that
#            refuses, so no network is needed)
# In each, the window of each of the three bundles (instrument, effect and
# assistant) is opened N times (default 10): one line per open, then medians
# and maxima of the time to createEditor's return, the time to the page's
# first native call (read from that window's own line in the plug-in's log),
# the longest gap of a 10 ms timer on the message thread, the longest time
# the message thread was busy in one go, and the opens that never showed the
# page; then the same window with its native interface (the web view off), as
# the peer measured in the same run. At the end, one table of every setting
# and window: medians / maxima, and the opens that never showed the page.
#
#   scripts/measure-windows.sh [build folder] [opens]
#
# Needs xvfb-run, dbus-run-session, gnome-keyring, secret-tool and
# at-spi2-core (scripts/setup.sh installs them). Works headless, as root;
# nothing of the user's is touched (the keyring is a throwaway one,
# scripts/with-keyring.sh).
set -eu

# Inside one setting: its display and bus are there.
if [ "${1:-}" = --inner ]; then
  build=$2 opens=$3 setting=$4
  if [ "$setting" = desktop ]; then
    # scripts/with-keyring.sh has unlocked a throwaway keyring on this bus.
    printf '%s' oq-measure-token |
      secret-tool store --label="Orquilo sign-in" service com.orquilo.plugin account refresh_token
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    # Ready once the bus answers with the accessibility bus's address.
    i=0
    until gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress >/dev/null 2>&1 || [ $i -ge 100 ]; do
      sleep 0.1
      i=$((i + 1))
    done
  fi
  # Everything the plug-ins write stays in a folder of this run.
  tmp=$(mktemp -d)
  export OQ_LIBRARY_DIR="$tmp/library" OQ_SLOTS_DIR="$tmp/slots" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
  for bundle in "Orquilo Instrument" "Orquilo FX" "Orquilo Plugin"; do
    echo "--- $bundle"
    "$build/tests/vst3host/oq_window_measure" "$build/vst3/$bundle.vst3" "$opens" || true
    echo "--- $bundle, native window (the peer: no web view; first call = first drawn)"
    "$build/tests/vst3host/oq_window_measure" "$build/vst3/$bundle.vst3" "$opens" --native || true
  done
  rm -rf "$tmp"
  exit 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
opens=${2:-10}
[ -x "$build/tests/vst3host/oq_window_measure" ] || {
  echo "build the target oq_window_measure first (in $build)" >&2
  exit 2
}
# No sign-in call leaves the machine: they go to a loopback port that
# refuses. As a desktop has it, GTK may look for the accessibility bus.
export ORQUILO_LOGTO_ISSUER="https://127.0.0.1:9" ORQUILO_API_BASE="https://127.0.0.1:9"
unset NO_AT_BRIDGE GTK_A11Y DBUS_SESSION_BUS_ADDRESS OQ_HOST_NO_WEBVIEW
display="-screen 0 1280x1024x24 -nolisten tcp"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
{
  echo "=== setting: no session bus"
  DBUS_SESSION_BUS_ADDRESS="disabled:" xvfb-run -a -s "$display" "$0" --inner "$build" "$opens" none
  echo "=== setting: session bus (dbus-run-session)"
  xvfb-run -a -s "$display" dbus-run-session -- "$0" --inner "$build" "$opens" session
  echo "=== setting: session bus, accessibility bus, Secret Service in use"
  xvfb-run -a -s "$display" "$root/scripts/with-keyring.sh" "$0" --inner "$build" "$opens" desktop
} 2>&1 | tee "$log"

# The table: one row per setting and window, from each run's summary lines
# ("median ...", "max ...", "never showed the page: n of N").
echo
echo "| setting | window | createEditor returns | page's first call | longest 10 ms timer gap | never showed the page |"
echo "|---|---|---|---|---|---|"
awk '
  # The number before " ms" in one part of a summary line.
  function ms(part) { return match(part, /[0-9.]+ ms/) ? substr(part, RSTART, RLENGTH - 3) : "?" }
  /^=== setting: / { setting = substr($0, 14); next }
  /^--- / { window = substr($0, 5); sub(/ \(the peer.*/, "", window); next }
  /^median / { split($0, m, /, /); next }
  /^max / { split($0, x, /, /); next }
  # A page that never called in has no time to its first call.
  /^never showed the page: / {
    split(substr($0, 24), never, / of /)
    printf "| %s | %s |", setting, window
    for (i = 1; i <= 3; i++)
      if (i == 2 && never[1] == never[2]) printf " - |"
      else printf " %s / %s ms |", ms(m[i]), ms(x[i])
    printf " %s |\n", substr($0, 24)
    setting = ""
  }
' "$log"

