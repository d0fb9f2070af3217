#!/usr/bin/env bash
# Builds and runs the whole test suite: first the C++ format check, then the
# engine and its tests under AddressSanitizer + UndefinedBehaviorSanitizer, then 20 s each of fuzzing
# the package parser, the sample decoder and the plug-in state restore (clang, libFuzzer), then the
# thread-sanitizer tests, then the normal build of everything (with the
# plug-in bundles and their headless VST3 load checks), its page tests run
# beside it. All the while the README's own build (scripts/build.sh) runs
# in the background; at the end its render, its compiler output and its
# bundles, installed as the README says, are checked.
# Each stage starts with a "=== name ===" line; the seconds each took are
# listed before the normal build's tests, and the output ends with CTest's
# summary of the page tests. scripts/ci-time.sh times the whole run on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."

# Stage markers, and the time each stage took: seconds on the clock and
# processor seconds (user and system time of every process the script has
# waited for, which other work on a shared machine changes much less).
clock_ticks=$(getconf CLK_TCK)
processor_seconds() {
  local stat fields
  read -r stat </proc/$$/stat
  read -r -a fields <<<"${stat##*) }"
  # cutime and cstime, the 16th and 17th fields of the whole line.
  echo $(((fields[13] + fields[14]) / clock_ticks))
}
# The README's build (below) runs in the background: each stage starts by
# failing at once if it has failed, instead of after every other stage.
readme_status_file=
readme_log=
readme_build_failed() {
  tail -n 60 "$readme_log"
  echo "the README's build (scripts/build.sh) failed; its output is in $readme_log"
  exit 1
}
readme_build_check_early() {
  [[ -n "$readme_status_file" && -s "$readme_status_file" ]] || return 0
  [[ $(cat "$readme_status_file") == 0 ]] || readme_build_failed
}
stage_names=()
stage_starts=()
stage_processor=()
stage() {
  local used
  readme_build_check_early
  used=$(processor_seconds)
  stage_names+=("$1")
  stage_starts+=("$SECONDS")
  stage_processor+=("$used")
  echo "=== $1 ==="
  echo "--- processor seconds so far: $used"
}
stage_times() {
  local i next used
  used=$(processor_seconds)
  echo "--- seconds per stage (clock, processor) ---"
  for i in "${!stage_names[@]}"; do
    next=${stage_starts[$((i + 1))]:-$SECONDS}
    printf '%6d %6d  %s\n' $((next - stage_starts[i])) \
      $((${stage_processor[$((i + 1))]:-$used} - stage_processor[i])) "${stage_names[$i]}"
  done
}

stage "set-up"
scripts/setup.sh

jobs=$(nproc)

# The README's first command as a new user runs it: scripts/build.sh, the
# release build in build/ with the machine's default compiler and linker
# (which reads static libraries once, in order, where CI's trees use lld).
# It runs beside the stages below at a lower priority, so that its compiles
# take the processor time they leave idle; each stage first checks whether
# it has failed, and what it made is checked at the end.
mkdir -p build
readme_log=build/readme-build.log
readme_status_file=build/readme-build.status
rm -f "$readme_status_file"
# Its session of its own (setsid) is, where the kernel groups sessions for
# the scheduler (autogroup, as Debian's does), a scheduling group of its own
# that shares the cores evenly with the rest whatever its processes' nice:
# the group's own nice is lowered too.
nice -n 19 setsid -w bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true
  scripts/build.sh; echo $? >"$1"' readme-build "$readme_status_file" >"$readme_log" 2>&1 &
readme_pid=$!
background=("$readme_pid")
# Background work has its own process group: a failure anywhere stops it too.
trap 'for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT

# One C++ format everywhere (.clang-format); scripts/format.sh applies it.
stage "code format"
scripts/format.sh --check

# Line tables only (-g1): the sanitizers' reports keep their files and lines
# (UBSan's are compiled in; ASan's stacks are symbolized from the line
# tables), and nothing reads the rest of full debug information. Linked with
# lld, as the other trees but the fuzz one are. Together they took the tree
# from about 620 to 520 processor seconds. Here, in the thread-sanitizer,
# fuzz and normal trees and in the README's build, the libraries and
# programs are unity builds (OQ_UNITY_BUILD): a fresh tree compiles its test
# programs in about 70 % of the time, and the JUCE-based libraries in about
# half.
stage "sanitizer build (engine)"
lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOQ_WERROR=ON -DOQ_SANITIZE=ON -DOQ_WITH_JUCE=OFF \
  -DOQ_UNITY_BUILD=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${lld[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
stage "sanitizer tests (engine)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE slow

stage "fuzzing (package parser, sample decoder and state restore, 20 s each)"
mkdir -p build-fuzz
if ! scripts/fuzz.sh 20 >build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "fuzzing found a fault; the input is in build-fuzz/"
  exit 1
fi
grep -E '^Done [0-9]+ runs' build-fuzz/fuzz.log || true

# The assistant's thread tests drive its real processor, a JUCE
# AudioProcessor, so JUCE is built here with the sanitizer too (a data race
# through JUCE's own lock-free parts shows only when they are instrumented);
# only the two test programs and what they link are built. -O1 and line
# tables only: the sanitizer's reports keep their file and line, and JUCE
# compiles in about 60 % of the time -O2 -g takes.
stage "thread sanitizer build (engine and assistant concurrency tests only)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOQ_WERROR=ON -DOQ_TSAN=ON -DOQ_UNITY_BUILD=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "${lld[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target oq_engine_tsan_tests oq_assistant_tsan_tests
stage "thread sanitizer tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j "$jobs" -L tsan --output-on-failure

# The credential-store tests start their own D-Bus session with a throwaway,
# unlocked gnome-keyring through scripts/with-keyring.sh (their CTest
# launcher), so they run here as they are, without a display. The plug-in
# window checks start their own Xvfb and D-Bus session the same way
# (scripts/with-display.sh). Line tables only (-g1): a crash's stack still
# shows files and lines, and full debug information, which nothing here
# reads, would make the build markedly slower. -O1, as the thread-sanitizer
# and fuzz trees: the tests check what the code does, not how fast, and the
# tree compiles in about 90 % of the time -O2 takes (JUCE in 80 %). Linked
# with lld: its ninety programs and bundles, most of them with JUCE, link in
# a third of the processor time the default linker takes.
stage "normal build"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOQ_WERROR=ON -DOQ_UNITY_BUILD=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "${lld[@]}" >/dev/null
# The tests labelled pages need only node, chromium and the built page files:
# they are built first and run in the background through the rest of the
# build. They are bound by the processor (about 900 processor seconds, most
# of it in Chromium's renderers) wherever they run; beside the other tests,
# both took longer than this way.
cmake --build build-test -j "$jobs" --target oq_page_files
setsid -w ctest --test-dir build-test -L '^pages$' -j "$jobs" --output-on-failure >build-test/page-tests.log 2>&1 &
pages_pid=$!
background+=("$pages_pid")
cmake --build build-test -j "$jobs"
stage_times
# Most of these wait (on windows opening under Xvfb, on child processes, on
# the fake servers): run as many at once as there are cores, they kept the
# processors half idle. The hundred window opens of oq_web_window_loop, which
# CTest starts first, decide the stage's length: about 105 s alone on two
# cores, 350 s among the others. Run at a higher priority than the others
# they were no faster, and the others' windows, starved, gave up on their
# helpers.
stage "normal tests"
ctest --test-dir build-test -j $((jobs * 2)) --output-on-failure -LE '^pages$'
# What the README's build made: the example's render is there and not
# silent; no compile warned (CI's own trees stop on warnings, but build
# otherwise); and the three bundles, copied into a fresh home's ~/.vst3 by
# the README's own commands, pass the load checks this tree's bundles get
# (the tests labelled bundles, pointed at that folder).
stage "README build: render, warnings and the installed bundles"
wait "$readme_pid" || true
[[ $(cat "$readme_status_file" 2>/dev/null) == 0 ]] || readme_build_failed
if grep -n 'warning:' "$readme_log"; then
  echo "the README's build (scripts/build.sh) warned; its output is in $readme_log"
  exit 1
fi
python3 - build/init-saw.wav <<'PY'
import struct, sys
path = sys.argv[1]
data = open(path, "rb").read()
if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
    sys.exit(f"{path} is not a WAV file")
chunks, at = {}, 12
while at + 8 <= len(data):
    tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
    chunks[tag] = data[at + 8:at + 8 + size]
    at += 8 + size + (size & 1)
kind, channels, rate = struct.unpack_from("<HHI", chunks[b"fmt "])
bits = struct.unpack_from("<H", chunks[b"fmt "], 14)[0]
if (kind, bits) != (3, 32):
    sys.exit(f"{path}: expected 32-bit float samples, found format {kind} with {bits} bits")
samples = struct.unpack(f"<{len(chunks[b'data']) // 4}f", chunks[b"data"])
seconds = len(samples) / channels / rate
peak = max(map(abs, samples), default=0.0)
print(f"{path}: {channels} channels, {rate} Hz, {seconds:.2f} s, peak {peak:.3f}")
if seconds < 1.0 or not 0.01 <= peak < float("inf"):  # NaN fails too
    sys.exit(f"{path} is silent, broken or too short")
PY
install_home=$(mktemp -d)
# The README's "Installing" commands, exactly as it gives them.
install_commands=$(awk '/^2\. Copy the three bundle folders/ { step = 1 } step && /```sh/ { block = 1; next }
  block && /```/ { exit } block { sub(/^ +/, ""); print }' README.md)
[[ -n "$install_commands" ]] || { echo "README.md: no install commands found under step 2"; exit 1; }
echo "$install_commands"
HOME=$install_home bash -euo pipefail -c "$install_commands"
OQ_VST3_DIR=$install_home/.vst3 ctest --test-dir build-test -L '^bundles$' -j "$jobs" --output-on-failure
rm -rf "$install_home"

stage "page tests (started before the normal build's rest)"
pages_status=0
wait "$pages_pid" || pages_status=$?
trap - EXIT
cat build-test/page-tests.log
exit "$pages_status"
