#!/usr/bin/env bash
# Builds and runs the whole test suite: first the C++ format check, then the
# engine and its tests under AddressSanitizer + UndefinedBehaviorSanitizer, then 20 s each of fuzzing
# the package parser, the sample decoder and the plug-in state restore (clang, libFuzzer), then the
# thread-sanitizer tests, then the normal build of everything (with the
# plug-in bundles and their headless VST3 load checks).
# The output ends with CTest's summary of the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

# One C++ format everywhere (.clang-format); scripts/format.sh applies it.
echo "=== code format ==="
scripts/format.sh --check

echo "=== sanitizer build (engine) ==="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOQ_WERROR=ON -DOQ_SANITIZE=ON -DOQ_WITH_JUCE=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE slow

echo "=== fuzzing (package parser, sample decoder and state restore, 20 s each) ==="
mkdir -p build-fuzz
if ! scripts/fuzz.sh 20 >build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "fuzzing found a fault; the input is in build-fuzz/"
  exit 1
fi
grep -E '^Done [0-9]+ runs' build-fuzz/fuzz.log || true

# The assistant's thread test needs JUCE, built here with the sanitizer too;
# only the two test programs and what they link are built.
echo "=== thread sanitizer (engine and assistant concurrency tests only) ==="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOQ_WERROR=ON -DOQ_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target oq_engine_tsan_tests oq_assistant_tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L tsan --output-on-failure

# The credential-store tests start their own D-Bus session with a throwaway,
# unlocked gnome-keyring through scripts/with-keyring.sh (their CTest
# launcher), so they run here as they are, without a display. The plug-in
# window checks start their own Xvfb and D-Bus session the same way
# (scripts/with-display.sh).
echo "=== normal build ==="
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOQ_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test -j "$jobs" --output-on-failure
