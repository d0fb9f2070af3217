#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them on one core. Each
# benchmark prints its figure as a ratio against a peer measured in the same
# run. Extra arguments go to the benchmark programs (e.g. --benchmark_filter).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOQ_BUILD_BENCH=ON -DOQ_BUILD_TESTS=OFF -DOQ_WITH_JUCE=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target oq_resampler_bench

cpu=$(( $(nproc) - 1 ))
taskset -c "$cpu" build-bench/bench/oq_resampler_bench --benchmark_min_time=1 "$@"
