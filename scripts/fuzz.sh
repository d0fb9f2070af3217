#!/usr/bin/env bash
# Builds the package fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for a bounded time,
# seeded from the example packages. A crash leaves its input in build-fuzz/
# and fails the script.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOQ_SANITIZE=ON -DOQ_BUILD_FUZZ=ON -DOQ_BUILD_TESTS=OFF -DOQ_WITH_JUCE=OFF >/dev/null
cmake --build build-fuzz --target oq_fuzz_package -j "$jobs"

# Seeds: each example's documents behind their mode byte, and the example
# packages as zip archives (mode 0).
corpus=build-fuzz/corpus/package
mkdir -p "$corpus"
python3 - "$corpus" examples <<'PY'
import io, os, sys, zipfile
corpus, examples = sys.argv[1], sys.argv[2]
modes = {"manifest.json": 1, "presets/init.json": 2, "dsp/graph.json": 3}
for name in sorted(os.listdir(examples)):
    folder = os.path.join(examples, name)
    if not os.path.isdir(folder):
        continue
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for root, _, files in os.walk(folder):
            for f in sorted(files):
                path = os.path.join(root, f)
                archive.write(path, os.path.relpath(path, folder))
    with open(os.path.join(corpus, f"seed-{name}-zip"), "wb") as out:
        out.write(b"\x00" + buffer.getvalue())
    for entry, mode in modes.items():
        path = os.path.join(folder, entry)
        if os.path.exists(path):
            with open(path, "rb") as src, open(os.path.join(corpus, f"seed-{name}-{mode}"), "wb") as out:
                out.write(bytes([mode]) + src.read())
PY

cd build-fuzz
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  tests/fuzz/oq_fuzz_package -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 corpus/package
