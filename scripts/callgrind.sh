#!/usr/bin/env bash
# Instruction counts (callgrind) of the performance benchmark: one small
# fixed render per case, counted inside oqBenchWork (package parse, program
# build and rendering; not the process start-up), and within it the render
# alone, inside oqBenchEngineBlock or oqBenchFaustBlock (the process or
# compute calls, not the input noise): set-up is the difference. P1 and P3
# render one second of audio in blocks of 64 and, as the cases named /512,
# of 512, so their render counts are instructions per audio second, and the
# engine/Faust ratios compare those block size by block size.
# The figures are stable from run to run, unlike times on a shared machine.
# Usage: scripts/callgrind.sh [build folder with bench/perf/oq_perf_bench]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build-bench}/bench/perf/oq_perf_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The Faust cases exist when the benchmark was built with the Faust peer
# (the benchmark refuses a case it does not know).
faust=()
if "$bin" --work P1faust >/dev/null 2>&1; then
  faust=(P1faust P1faust/512 P1faustpar P1faustpar/512 P3faust P3faust/512)
fi
cases=(P1 P1/512 P2 P2aligned P3 P3/512 P4 "${faust[@]}")

# Counts do not depend on what else runs: all cases at once.
for p in "${cases[@]}"; do
  f=${p//\//-}
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=oqBenchWork \
    --callgrind-out-file="$out/$f.out" "$bin" --work "$p" >/dev/null 2>"$out/$f.log" &
done
wait

declare -A total render
for p in "${cases[@]}"; do
  f=${p//\//-}
  counts=$(callgrind_annotate --inclusive=yes "$out/$f.out" 2>/dev/null)
  total[$p]=$(awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}' <<<"$counts")
  render[$p]=$(awk '/:oqBench(Engine|Faust)Block / {gsub(",", "", $1); print $1; exit}' <<<"$counts")
  render[$p]=${render[$p]:-0}
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "Instruction counts (callgrind): set-up, then the render alone"
printf '  %-15s %-50s %13s %13s\n' case what set-up render
for p in "${cases[@]}"; do
  block=64
  [[ $p == */512 ]] && block=512
  case ${p%/*} in
    P1) what="sub16, 1 s in blocks of $block" ;;
    P1faust) what="the same through Faust's voice allocator" ;;
    P1faustpar) what="the same, Faust's 16 voices side by side" ;;
    P2) what="event stress, 1 s in blocks of 512, random offsets" ;;
    P2aligned) what="event stress, the same events on tick starts" ;;
    P3) what="fx5, 1 s in blocks of $block" ;;
    P3faust) what="fx5.dsp through Faust (no oversampling)" ;;
    P4) what="load + prepare, 10 s stereo 44.1 kHz sample" ;;
  esac
  shown=${render[$p]}
  [[ $shown == 0 ]] && shown=-
  printf '  %-15s %-50s %13s %13s\n' "$p" "$what" "$((total[$p] - render[$p]))" "$shown"
done
echo "P2 random/aligned render instructions: $(ratio "${render[P2]}" "${render[P2aligned]}")"
if [[ ${#faust[@]} -gt 0 ]]; then
  for b in 64 512; do
    s=""
    [[ $b == 512 ]] && s=/512
    echo "Engine / Faust instructions per audio second, blocks of $b:" \
      "P1 $(ratio "${render[P1$s]}" "${render[P1faust$s]}")" \
      "(Faust par $(ratio "${render[P1$s]}" "${render[P1faustpar$s]}")), P3 $(ratio "${render[P3$s]}" "${render[P3faust$s]}")"
  done
fi
