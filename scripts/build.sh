#!/usr/bin/env bash
# Builds the project (release build in build/) and runs its main job until
# the plug-ins exist: render the example package to build/init-saw.wav
# through the engine's exported functions.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOQ_BUILD_TESTS=OFF -DOQ_UNITY_BUILD=ON
cmake --build build
build/tools/oq-render examples/init-saw -o build/init-saw.wav --notes 60,64,67 --seconds 3
echo "rendered examples/init-saw to build/init-saw.wav"
