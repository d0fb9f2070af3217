#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them. Each prints its figure
# as a ratio against a peer measured in the same run:
#   oq_resampler_bench  resampler against libsamplerate (one core)
#   oq_node_bench       nanoseconds per sample of every node type (one core)
#   oq_download_bench   downloads against curl and aria2c (loopback server)
# Usage: scripts/bench.sh [engine|net|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
which=${1:-all}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOQ_BUILD_BENCH=ON >/dev/null
cpu=$(( $(nproc) - 1 ))

if [[ $which == engine || $which == all ]]; then
  cmake --build build-bench -j "$(nproc)" --target oq_resampler_bench oq_node_bench oq_event_queue_bench
  taskset -c "$cpu" build-bench/bench/oq_resampler_bench --benchmark_min_time=1
  taskset -c "$cpu" build-bench/bench/oq_node_bench
  taskset -c "$cpu" build-bench/bench/oq_event_queue_bench
fi
if [[ $which == net || $which == all ]]; then
  cmake --build build-bench -j "$(nproc)" --target oq_download_bench
  build-bench/bench/net/oq_download_bench
fi
