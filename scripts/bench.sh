#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them. Each prints its figure
# as a ratio against a peer measured in the same run:
#   oq_resampler_bench  resampler against libsamplerate (one core)
#   oq_node_bench       nanoseconds per sample of every node type (one core)
#   oq_package_folder_bench  a package folder of 20,000 files against a
#                       plain directory walk (time and peak memory)
#   oq_download_bench   downloads against curl and aria2c (loopback server)
#   oq_bridge_attack_bench  the web-view bridge under local attacks: memory
#                       added by a 256 MiB request line, close times with
#                       slow, kept-alive and non-reading clients
#   oq_webview_bench    an invoke through the web-view bridge against a fetch
#                       from the same page (chromium)
#   oq_index_bench      the audio index's refresh and search against the
#                       sqlite3 shell and the per-id full-text delete
#   oq_perf_bench       first the check that the Faust peer of P1 renders
#                       what the engine renders, then the engine against
#                       Faust and Csound (P1-P4), callgrind instruction
#                       counts of the engine and of Faust, and the engine /
#                       Faust ratios of both kinds
#   oq_preview_bench    preview render time against librubberband alone, and
#                       drag-out files against the rubberband tool (one core)
#   oq_assistant_page_bench  the assistant page's fifteen files (sizes) and
#                       its first view through the bridge against a plain
#                       server (chromium, median of 10)
#   oq_assistant_api_bench  the page's api_request round trip against its own
#                       fetch of the same loopback service, and a 10 MB parked
#                       body through the relay against fetching it directly
#                       (chromium)
# Usage: scripts/bench.sh [engine|perf|net|host|assistant|webview|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
which=${1:-all}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOQ_BUILD_BENCH=ON >/dev/null
cpu=$(( $(nproc) - 1 ))

if [[ $which == engine || $which == all ]]; then
  cmake --build build-bench -j "$(nproc)" --target oq_resampler_bench oq_node_bench oq_event_queue_bench \
    oq_package_folder_bench
  taskset -c "$cpu" build-bench/bench/oq_resampler_bench --benchmark_min_time=1
  taskset -c "$cpu" build-bench/bench/oq_node_bench
  taskset -c "$cpu" build-bench/bench/oq_event_queue_bench
  taskset -c "$cpu" build-bench/bench/oq_package_folder_bench
fi
if [[ $which == perf || $which == all ]]; then
  # The peers come from Debian; installed here, not by setup.sh, because
  # only this benchmark needs them.
  peers=()
  for p in faust csound libcsound64-dev; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || peers+=("$p")
  done
  if [[ ${#peers[@]} -gt 0 ]]; then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${peers[@]}" ||
      { "${sudo[@]}" apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${peers[@]}"; }
    # The build caches whether it found the peers: look again.
    cmake -S . -B build-bench -U 'OQ_FAUST' -U 'OQ_CSOUND_LIB' >/dev/null
  fi
  cmake --build build-bench -j "$(nproc)" --target oq_perf_bench
  report=$(mktemp)
  # A peer that no longer renders what the engine renders stops the run.
  build-bench/bench/perf/oq_perf_bench --check
  taskset -c "$cpu" build-bench/bench/perf/oq_perf_bench | tee "$report"
  taskset -c "$cpu" scripts/callgrind.sh build-bench | tee -a "$report"
  echo "Engine / Faust, this run (instructions: render alone, blocks of 64 and 512):"
  grep '^Engine / Faust' "$report" | sed 's/^/  /' || true
  rm -f "$report"
fi
if [[ $which == net || $which == all ]]; then
  cmake --build build-bench -j "$(nproc)" --target oq_download_bench
  build-bench/bench/net/oq_download_bench
fi
if [[ $which == host || $which == all ]]; then
  # The peer, Debian's sqlite3 shell, is needed only here.
  if [[ "$(dpkg-query -W -f='${Status}' sqlite3 2>/dev/null || true)" != "install ok installed" ]]; then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends sqlite3 ||
      { "${sudo[@]}" apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends sqlite3; }
  fi
  cmake --build build-bench -j "$(nproc)" --target oq_index_bench
  taskset -c "$cpu" build-bench/bench/host/oq_index_bench
fi
if [[ $which == assistant || $which == all ]]; then
  cmake --build build-bench -j "$(nproc)" --target oq_preview_bench
  taskset -c "$cpu" build-bench/bench/assistant/oq_preview_bench
  cmake --build build-bench -j "$(nproc)" --target oq_assistant_page_bench
  cmake --build build-bench -j "$(nproc)" --target oq_assistant_api_bench
fi
if [[ $which == webview || $which == all ]]; then
  cmake --build build-bench -j "$(nproc)" --target oq_bridge_attack_bench
  build-bench/bench/oq_bridge_attack_bench
  cmake --build build-bench -j "$(nproc)" --target oq_webview_bench
fi
