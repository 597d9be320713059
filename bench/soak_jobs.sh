#!/usr/bin/env bash
# hook_soak's throughput with two jobs against one: runs of the CLI per second, as its summary
# line gives them, for a --duration run with --jobs 1 and then --jobs 2, from the same seed and
# with the same sequences, side by side in each round (BENCH_ROUNDS, see common.sh); the ratio is
# taken within a round and the median round counts. hook_soak times itself, so no hyperfine.
#
# Every run of the CLI is a process start, so two jobs can gain no more than the machine gains
# from starting processes in two loops instead of one; each round measures that too (BENCH_STARTS
# starts of /bin/true per loop, default 1000), and a second row gives hook_soak's gain as a share
# of the machine's.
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
  # The summary's first line; the second gives the run times.
  head -n 1 <<<"$line" | sed -E 's/.* ([0-9.]+) runs per second.*/\1/'
}

starts=${BENCH_STARTS:-1000}

# starts_per_second LOOPS: process starts per second with LOOPS loops of them at once.
starts_per_second() {
  local begin end loop
  begin=$(date +%s.%N)
  for ((loop = 0; loop < $1; loop++)); do
    (for ((start = 0; start < starts; start++)); do /bin/true; done) &
  done
  wait
  end=$(date +%s.%N)
  awk -v n="$((starts * $1))" -v b="$begin" -v e="$end" 'BEGIN { printf "%.1f", n / (e - b) }'
}

one_job=()
two_jobs=()
ratios=()
machine_ratios=()
shares=()
for ((round = 1; round <= rounds; round++)); do
  echo "-- round $round of $rounds" >&2
  one=$(runs_per_second 1)
  two=$(runs_per_second 2)
  one_job+=("$one")
  two_jobs+=("$two")
  ratio=$(awk -v a="$two" -v b="$one" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  one_loop=$(starts_per_second 1)
  two_loops=$(starts_per_second 2)
  echo "process starts: one loop $one_loop/s, two loops $two_loops/s" >&2
  machine=$(awk -v a="$two_loops" -v b="$one_loop" 'BEGIN { printf "%.2f", a / b }')
  machine_ratios+=("$machine")
  shares+=("$(awk -v a="$ratio" -v b="$machine" 'BEGIN { printf "%.2f", a / b }')")
done

ratio=$(printf '%s\n' "${ratios[@]}" | middle_value)
result=$(awk -v r="$ratio" 'BEGIN { print (r >= 1.7 ? "met" : "missed") }')
row "hook_soak throughput: --jobs 2 / --jobs 1 (runs per second)" \
  "$(printf '%s\n' "${two_jobs[@]}" | middle_value)/s" \
  "$(printf '%s\n' "${one_job[@]}" | middle_value)/s" "$ratio" ">= 1.7" "$result"
share=$(printf '%s\n' "${shares[@]}" | middle_value)
row "hook_soak --jobs 2 gain / the machine's gain from two loops of process starts" \
  "$ratio" "$(printf '%s\n' "${machine_ratios[@]}" | middle_value)" "$share" ">= 0.9" \
  "$(awk -v r="$share" 'BEGIN { print (r >= 0.9 ? "met" : "missed") }')"
