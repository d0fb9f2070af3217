#!/usr/bin/env bash
# Instruction counts (callgrind) of the engine side of the performance
# benchmark: one small fixed render per case, counted inside oqBenchWork only
# (package parse, program build and rendering; not the process start-up).
# The figure is stable from run to run, unlike times on a shared machine.
# Usage: scripts/callgrind.sh [build folder with bench/perf/oq_perf_bench]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build-bench}/bench/perf/oq_perf_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "Engine instruction counts (callgrind, inside oqBenchWork)"
for p in P1 P2 P2aligned P3 P4; do
  case $p in
    P1) what="sub16, 1 s in blocks of 64" ;;
    P2) what="event stress, 1 s in blocks of 512, random offsets" ;;
    P2aligned) what="event stress, the same events on tick starts" ;;
    P3) what="fx5, 1 s in blocks of 64" ;;
    P4) what="load + prepare, 10 s stereo 44.1 kHz sample" ;;
  esac
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=oqBenchWork \
    --callgrind-out-file="$out/$p.out" "$bin" --work "$p" >/dev/null 2>"$out/$p.log"
  total=$(callgrind_annotate "$out/$p.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  printf '  %-9s %-52s %15s Ir\n' "$p" "$what" "$total"
  [[ $p == P2 ]] && random=$total
  [[ $p == P2aligned ]] && printf '  %-9s %-52s %15.3f\n' "" "P2 random/aligned instructions" "$(awk -v a="$random" -v b="$total" 'BEGIN { print a / b }')"
done
