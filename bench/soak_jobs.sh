#!/usr/bin/env bash
# hook_soak's throughput with two jobs against one: runs of the CLI per second, as its summary
# line gives them, for a --duration run with --jobs 1 and then --jobs 2, from the same seed and
# with the same sequences, side by side in each round (BENCH_ROUNDS, see common.sh); the ratio is
# taken within a round and the median round counts. hook_soak times itself, so no hyperfine.
#
# usage: bench/soak_jobs.sh   (BENCH_SOAK_SECONDS sets each run's duration, default 30;
#        BENCH_SOAK_STEPS each sequence's steps, default 300)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
ensure_built hook_soak

soak=$build_dir/soak/hook_soak
seconds=${BENCH_SOAK_SECONDS:-30}
steps=${BENCH_SOAK_STEPS:-300}

# runs_per_second JOBS: the figure of the summary line of one timed run.
runs_per_second() {
  local line
  line=$("$soak" --seed 1 --steps "$steps" --duration "$seconds" --jobs "$1")
  echo "jobs $1: $line" >&2
  sed -E 's/.* ([0-9.]+) runs per second.*/\1/' <<<"$line"
}

one_job=()
two_jobs=()
ratios=()
for ((round = 1; round <= rounds; round++)); do
  echo "-- round $round of $rounds" >&2
  one=$(runs_per_second 1)
  two=$(runs_per_second 2)
  one_job+=("$one")
  two_jobs+=("$two")
  ratios+=("$(awk -v a="$two" -v b="$one" 'BEGIN { printf "%.2f", a / b }')")
done

ratio=$(printf '%s\n' "${ratios[@]}" | middle_value)
result=$(awk -v r="$ratio" 'BEGIN { print (r >= 1.7 ? "met" : "missed") }')
row "hook_soak throughput: --jobs 2 / --jobs 1 (runs per second)" \
  "$(printf '%s\n' "${two_jobs[@]}" | middle_value)/s" \
  "$(printf '%s\n' "${one_job[@]}" | middle_value)/s" "$ratio" ">= 1.7" "$result"
