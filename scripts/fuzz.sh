#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time:
# the package readers and parser, seeded from the example packages, the
# sample decoder, seeded with small WAV and AIFF files, and the plug-in
# state restore (JUCE-based), seeded with states that embed the example
# packages. A crash leaves its input in build-fuzz/ and fails the script.
# Usage: scripts/fuzz.sh [seconds per target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  -DOQ_SANITIZE=ON -DOQ_BUILD_FUZZ=ON -DOQ_BUILD_TESTS=OFF -DOQ_WITH_JUCE=ON -DOQ_UNITY_BUILD=ON >/dev/null
cmake --build build-fuzz --target oq_fuzz_package oq_fuzz_sample oq_fuzz_state -j "$jobs"

# Seeds: each example's documents behind their mode byte, and the example
# packages as zip archives (mode 0); for the state, each example package in
# a state as the plug-in writes it (mode 1, the XML), its Base64 alone
# (mode 2), and a state with no package in the framework's binary wrapper
# (mode 0).
corpus=build-fuzz/corpus/package
states=build-fuzz/corpus/state
mkdir -p "$corpus" "$states"
python3 - "$corpus" examples "$states" <<'PY'
import base64, io, os, struct, sys, zipfile
corpus, examples, states = sys.argv[1], sys.argv[2], sys.argv[3]
modes = {"manifest.json": 1, "presets/init.json": 2, "dsp/graph.json": 3}
plain = b'<?xml version="1.0" encoding="UTF-8"?>\n\n<OQHOST format="1" editorW="760" editorH="640"/>'
with open(os.path.join(states, "seed-plain"), "wb") as f:
    f.write(b"\x00" + struct.pack("<II", 0x21324356, len(plain) + 1) + plain + b"\x00")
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
    encoded = base64.b64encode(buffer.getvalue())
    state = (b'<?xml version="1.0" encoding="UTF-8"?>\n\n<OQHOST format="1" editorW="760" editorH="640" '
             b'plugin="oqp_example" version="1.0.0" hash="sha256:00" state="{&quot;params&quot;:{}}" '
             b'slots="1=0.500000000"><OQ>' + encoded + b'</OQ></OQHOST>')
    with open(os.path.join(states, f"seed-{name}-state"), "wb") as out:
        out.write(b"\x01" + state)
    with open(os.path.join(states, f"seed-{name}-base64"), "wb") as out:
        out.write(b"\x02" + encoded)
    for entry, mode in modes.items():
        path = os.path.join(folder, entry)
        if os.path.exists(path):
            with open(path, "rb") as src, open(os.path.join(corpus, f"seed-{name}-{mode}"), "wb") as out:
                out.write(bytes([mode]) + src.read())
PY

# Seeds for the decoder: short mono and stereo files in the containers Python
# writes without extra packages (16-bit WAV, 8-bit WAV, AIFF).
samples=build-fuzz/corpus/sample
mkdir -p "$samples"
python3 - "$samples" <<'PY'
import math, os, struct, sys, wave, warnings
warnings.simplefilter("ignore", DeprecationWarning)
import aifc
out = sys.argv[1]
for channels, width, rate in [(1, 2, 44100), (2, 2, 48000), (1, 1, 22050)]:
    frames = bytearray()
    for i in range(64):
        v = math.sin(i / 5.0)
        for _ in range(channels):
            frames += struct.pack("<h", int(v * 20000)) if width == 2 else bytes([int(128 + v * 100)])
    with wave.open(os.path.join(out, f"seed-{channels}ch-{width * 8}bit.wav"), "wb") as w:
        w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate); w.writeframes(bytes(frames))
with aifc.open(os.path.join(out, "seed-stereo.aiff"), "wb") as a:
    a.setnchannels(2); a.setsampwidth(2); a.setframerate(44100)
    a.writeframes(b"".join(struct.pack(">hh", i * 300, -i * 300) for i in range(64)))
PY

# The targets run side by side, as many at a time as there are cores (each
# fuzzer is one process on one core); each writes its own log, printed when
# it ends, and the script fails if any found a fault.
cd build-fuzz
fuzz() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "tests/fuzz/oq_fuzz_$1" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 "corpus/$1" >"fuzz-$1.log" 2>&1
}
targets=(package sample state)
cores=$(nproc)
failed=()
for ((first = 0; first < ${#targets[@]}; first += cores)); do
  batch=("${targets[@]:first:cores}")
  pids=()
  for target in "${batch[@]}"; do
    fuzz "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    wait "${pids[$i]}" || failed+=("${batch[$i]}")
  done
done
# A failing target's log last, where the caller's tail shows it.
for target in "${targets[@]}"; do
  [[ " ${failed[*]} " == *" $target "* ]] && continue
  echo "--- oq_fuzz_$target ---"
  cat "fuzz-$target.log"
done
for target in "${failed[@]}"; do
  echo "--- oq_fuzz_$target ---"
  cat "fuzz-$target.log"
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found a fault in: ${failed[*]}"
  exit 1
fi
