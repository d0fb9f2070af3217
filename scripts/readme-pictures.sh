#!/usr/bin/env bash
# Refreshes the README's pictures of the three windows: runs the window
# tests that take them, then copies each into docs/pictures/ (scaled down
# when wider than the README needs).
#   instrument.png  the instrument's real window (WebKitGTK in the bundle's
#                   helper, on a virtual display) with the example package
#                   loaded: Bundles/WebWindow.ShowsTheHostPageWithoutAFlash/Instrument
#   effect.png      the effect's real window the same way, with a test
#                   effect loaded: Bundles/WebWindow.ShowsTheHostPageWithoutAFlash/Fx
#   assistant.png   the assistant's page on its real processor and bridge
#                   (the assistant page harness), signed in to the loopback
#                   account fake: oq_web_assistant_end_to_end_tests
# The tests write their pictures into <build>/web-artefacts/; those are
# removed first, so a picture a test failed to take is never copied stale.
# The window tests take theirs once the page has said its layout settled
# and the screen stands still. Look at the pictures before committing them.
#
#   scripts/readme-pictures.sh [build folder]   (default build-test)
#
# A missing build folder is configured as scripts/test.sh configures its
# normal build. CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
# The widest a picture is kept (the README shows them narrower still).
width=1200

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOQ_WERROR=ON \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$build" --target oq_web_window_vst3_tests oq_assistant_page_harness oq_vst3_track oq_web_scripts \
  oq_assistant_web

artefacts=$build/web-artefacts
# Each picture: the file a test leaves, and the name it gets here.
pictures=(
  "instrument-window.png instrument.png"
  "effect-window.png effect.png"
  "assistant-e2e-signed-in.png assistant.png"
)
for pair in "${pictures[@]}"; do
  rm -f "$artefacts/${pair%% *}"
done
# A parameterised test's name ends in a comment naming its parameter.
tests=0
ctest --test-dir "$build" -j 3 --output-on-failure -R \
  '^(Bundles/WebWindow\.ShowsTheHostPageWithoutAFlash/(Instrument|Fx)( |$)|oq_web_assistant_end_to_end_tests$)' ||
  tests=$?

# Each test takes its picture once its own checks have passed, so a picture
# this run took is good even when another test of the same file failed.
mkdir -p docs/pictures
missing=0
for pair in "${pictures[@]}"; do
  from=$artefacts/${pair%% *}
  to=docs/pictures/${pair##* }
  if [[ ! -f "$from" ]]; then
    echo "readme-pictures: no $from: $to left as it was" >&2
    missing=1
    continue
  fi
  # A wider picture is scaled down; one that fits is copied as the test
  # wrote it (scaling blurs the text and, in PNG, makes the file larger).
  if (($(ffprobe -v error -select_streams v:0 -show_entries stream=width -of csv=p=0 "$from") > width)); then
    ffmpeg -loglevel error -y -i "$from" -vf "scale=$width:-2:flags=lanczos" -compression_level 9 "$to"
  else
    cp "$from" "$to"
  fi
  echo "$to: $(du -k "$to" | cut -f1) KB from $from"
done
if [[ $tests -ne 0 || $missing -ne 0 ]]; then
  echo "readme-pictures: a test failed (ctest exited with $tests); look at the pictures before committing them" >&2
  exit 1
fi
