#!/usr/bin/env bash
# Refreshes the README's pictures of the three windows: runs the window
# tests that take them, then copies each, scaled, into docs/pictures/.
#   instrument.jpg  the instrument's real window (WebKitGTK in the bundle's
#                   helper, on a virtual display) with the example package
#                   loaded: Bundles/WebWindow.ShowsTheHostPageWithoutAFlash/Instrument
#   effect.jpg      the effect's page on the real host, editor natives and
#                   bridge (the host page harness) with an effect package
#                   loaded: oq_web_host_end_to_end_tests
#   assistant.jpg   the assistant's page on its real processor and bridge
#                   (the assistant page harness), signed in to the loopback
#                   account fake: oq_web_assistant_end_to_end_tests
# The tests write their pictures into <build>/web-artefacts/; those are
# removed first, so a picture a test failed to take is never copied stale.
#
#   scripts/readme-pictures.sh [build folder]   (default build-test)
#
# A missing build folder is configured as scripts/test.sh configures its
# normal build. CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
width=960

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOQ_WERROR=ON \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$build" --target oq_web_window_vst3_tests oq_host_page_harness oq_assistant_page_harness \
  oq_vst3_track oq_web_scripts oq_assistant_web

artefacts=$build/web-artefacts
# Each picture: the file a test leaves, and the name it gets here.
pictures=(
  "instrument-window.png instrument.jpg"
  "host-e2e-effect.png effect.jpg"
  "assistant-e2e-signed-in.png assistant.jpg"
)
for pair in "${pictures[@]}"; do
  rm -f "$artefacts/${pair%% *}"
done
ctest --test-dir "$build" -j 3 --output-on-failure -R \
  '^(Bundles/WebWindow\.ShowsTheHostPageWithoutAFlash/Instrument|oq_web_host_end_to_end_tests|oq_web_assistant_end_to_end_tests)$'

mkdir -p docs/pictures
for pair in "${pictures[@]}"; do
  from=$artefacts/${pair%% *}
  to=docs/pictures/${pair##* }
  # Scaled to one width (never up), as a JPEG of high quality: text stays
  # crisp at a tenth of a PNG's size.
  ffmpeg -loglevel error -y -i "$from" -vf "scale='min($width,iw)':-2:flags=lanczos" -q:v 3 "$to"
  echo "$to: $(du -k "$to" | cut -f1) KB from $from"
done
