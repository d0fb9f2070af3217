#!/usr/bin/env bash
# Times CI as a fresh machine runs it: clones this repository at a commit
# (default HEAD) into a new folder, runs its .ci/run there on two cores
# (taskset) with ccache off, and prints how long each stage took (the
# "=== ... ===" markers of scripts/test.sh) on the clock and in processor
# seconds, the whole run and the slowest tests of the normal build.
#
#   scripts/ci-time.sh [--cores LIST] [--keep] [--log FILE] [COMMIT]
#
#   --cores LIST  the CPUs to run on, as taskset takes them (default 0,1)
#   --keep        leave the clone and its build folders behind
#   --log FILE    where the timestamped output goes (default: in the clone's
#                 parent folder, printed at the end)
#
# Exits with .ci/run's status. Other work on the same cores shows in the
# clock figures, much less in the processor ones: compare two commits side by
# side (each on cores of its own) or back to back under the same load.
set -euo pipefail

cores=0,1
keep=0
log=
ref=HEAD
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --log) log=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "ci-time: unknown option $1" >&2; exit 2 ;;
    *) ref=$1; shift ;;
  esac
done

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "$ref^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/oq-ci-time.XXXXXX")
clone=$work/clone
[[ -n "$log" ]] || log=$work/ci.log
if [[ $keep -eq 0 ]]; then
  # The clone goes; the log stays.
  trap 'rm -rf "$clone"' EXIT
fi

git clone --quiet --no-hardlinks "$repo" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"

echo "ci-time: $(git -C "$clone" log -1 --format='%h %s' "$commit")"
echo "ci-time: cores $cores ($(taskset -c "$cores" nproc) for the build), ccache off, log $log"

# Microseconds since the epoch, without a process per call.
micros() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }
# Every line of output with the tenths of seconds since the start.
start=$(micros)
stamp() {
  local line t
  while IFS= read -r line; do
    t=${EPOCHREALTIME/[.,]/}
    t=$(((t - start) / 100000))
    printf '%7d.%d %s\n' $((t / 10)) $((t % 10)) "$line"
  done
}
# The run's processor time (user and system, of every process it waited
# for) comes last, from the shell's `times`: a figure that other work on the
# machine changes much less than the wall-clock times.
status=0
(
  cd "$clone"
  rc=0
  CCACHE_DISABLE=1 taskset -c "$cores" .ci/run || rc=$?
  echo "ci-time: processor time (user, system; of the shell, then of its children):"
  times
  exit "$rc"
) 2>&1 | stamp >"$log" || status=$?
end=$(micros)

# times prints "0m1.2s 0m0.3s" for the shell, then the same for its children.
cpu=$(awk '/ci-time: processor time/ { getline; getline; print; exit }' "$log" |
  awk '{ n = 0; for (i = 2; i <= 3; i++) { split($i, p, "m"); sub("s", "", p[2]); n += p[1] * 60 + p[2] } printf "%.0f", n }')
# Stage times: from each marker to the next (the first stage from the start),
# on the clock and, where the run prints them after its markers, in processor
# seconds (the last stage's up to the run's whole processor time).
echo
echo "stage                                                         seconds  processor"
awk -v total=$(((end - start) / 1000000)) -v cpu_total="${cpu:-}" '
  # A stage line: clock seconds, and processor seconds when both ends are known.
  function flush(t, used) {
    # What runs before the first marker shows only if it took a second.
    if (name == "(start)" && t < 1) return
    if (cpu_at != "" && used != "") printf "  %-60s %7.0f %10.0f\n", name, t - at, used - cpu_at
    else printf "  %-60s %7.0f %10s\n", name, t - at, "?"
  }
  # The marker seen last becomes the current stage, starting at processor
  # seconds `used` ("" when the run script prints none).
  function begin(used) {
    flush(marker_at, used)
    name = marker; at = marker_at; cpu_at = used; pending = 0
  }
  BEGIN { name = "(start)"; at = 0; cpu_at = 0; pending = 0 }
  pending && $2 == "---" && $3 == "processor" && $5 == "so" { begin($NF); next }
  pending { begin("") }
  $2 == "===" && $NF == "===" {
    marker = $0; sub(/^ *[0-9.]+ === /, "", marker); sub(/ ===$/, "", marker)
    marker_at = $1; pending = 1
  }
  END {
    if (pending) begin("")
    flush(total, cpu_total)
    printf "  %-60s %7.0f %10s\n", "total", total, cpu_total == "" ? "?" : cpu_total
  }
' "$log"

# CTest's line per test of the normal build's two runs (the page tests and
# the rest): "<n>/<N> Test #<k>: <name> ....   Passed   12.34 sec".
echo
echo "slowest tests of the normal build (seconds)"
awk '/=== normal build ===/ { normal = 1 } normal && /Test +#[0-9]+: / { print }' "$log" |
  sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' | sort -g -r |
  awk 'NR <= 12 { printf "  %-60s %7.1f\n", $2, $1 }' || true
echo
echo "ci-time: .ci/run exited with $status; output in $log"
exit "$status"
