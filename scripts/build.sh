#!/usr/bin/env bash
# Builds the project (release build in build/) and runs its main job: read
# the example package and print its entries and content hash.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOQ_BUILD_TESTS=OFF
cmake --build build
build/tools/oq-package-info examples/init-saw
