#!/usr/bin/env bash
# The harness's own cost per case. First, synthetic_cases (the harness with 10,000 trivial
# cases) against gtest_cases (GoogleTest with 10,000 trivial tests), both Release, side by side:
# wall time in the same hyperfine rounds (see common.sh), each side writing its default report
# into a pipe, as under a CI runner, then peak memory (GNU time's maximum resident set size,
# the median of five runs). Then the growth: 0 (the fixed cost), 100, 1,000,
# 10,000 and 100,000 cases in the same rounds; the cost of a case is (time(N) - time(0)) / N,
# and a linear growth keeps it flat.
#
# usage: bench/harness_scale.sh   (see common.sh for BENCH_ROUNDS and HYPERFINE_OPTIONS)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
require_tools hyperfine jq
if [[ ! -x /usr/bin/time ]]; then
  echo "$(basename "$0"): GNU time (/usr/bin/time) is missing (scripts/bench installs it)" >&2
  exit 1
fi
ensure_built synthetic_cases gtest_cases

synthetic=$build_dir/bench/synthetic_cases
gtest=$build_dir/bench/gtest_cases
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset BENCH_CASES

# shellcheck disable=SC2086
run_rounds "$work/versus" -N --output=pipe --warmup 2 --min-runs 10 ${HYPERFINE_OPTIONS:-} \
  --command-name "harness, 10000 cases" "$synthetic" \
  --command-name "harness, 10000 cases, one worker" "$synthetic --test-threads=1" \
  --command-name "GoogleTest, 10000 tests" "$gtest"

harness_time=$(median_seconds "$work/versus" 0)
single_time=$(median_seconds "$work/versus" 1)
gtest_time=$(median_seconds "$work/versus" 2)
ratio=$(divide "$(median_ratio "$work/versus" 0 2)" 1)
row "harness vs GoogleTest, 10,000 trivial cases: wall time" "$(human_time "$harness_time")" \
  "GoogleTest $(human_time "$gtest_time")" "$ratio" "<= 1" "$(at_most "$ratio" 1)"
ratio=$(divide "$(median_ratio "$work/versus" 1 2)" 1)
row "same, harness with --test-threads=1" "$(human_time "$single_time")" \
  "GoogleTest $(human_time "$gtest_time")" "$ratio" "<= 1" "$(at_most "$ratio" 1)"

# peak_kilobytes PROGRAM...: the median maximum resident set size of five runs, in KiB.
peak_kilobytes() {
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    cat "$work/rss"
  done | sort -n | sed -n 3p
}
harness_rss=$(peak_kilobytes "$synthetic")
gtest_rss=$(peak_kilobytes "$gtest")
ratio=$(divide "$harness_rss" "$gtest_rss")
row "harness vs GoogleTest, 10,000 trivial cases: peak memory" "$harness_rss KiB" \
  "GoogleTest $gtest_rss KiB" "$ratio" "<= 1" "$(at_most "$ratio" 1)"

counts=(0 100 1000 10000 100000)
commands=()
for count in "${counts[@]}"; do
  commands+=(--command-name "harness, $count cases" "env BENCH_CASES=$count $synthetic")
done
# shellcheck disable=SC2086
run_rounds "$work/growth" -N --output=pipe --warmup 1 --min-runs 3 ${HYPERFINE_OPTIONS:-} \
  "${commands[@]}"

fixed=$(median_seconds "$work/growth" 0)
per_case_10000=$(awk -v t="$(median_seconds "$work/growth" 3)" -v f="$fixed" \
  'BEGIN { print (t - f) / 10000 }')
previous=""
for index in 1 2 3 4; do
  count=${counts[$index]}
  time=$(median_seconds "$work/growth" "$index")
  per_case=$(awk -v t="$time" -v f="$fixed" -v n="$count" 'BEGIN { print (t - f) / n }')
  relative=$(divide "$per_case" "$per_case_10000")
  # Growth is linear while the cost of a case stays put as the count grows tenfold; a cost that
  # falls is a fixed cost still being spread.
  trend="-"
  if [[ -n $previous ]]; then
    trend=$(awk -v now="$per_case" -v before="$previous" 'BEGIN {
      r = now / before
      print (r > 1.5 ? "rising (" : r < 0.67 ? "falling (" : "flat (") sprintf("%.2f", r) "x the count before)"
    }')
  fi
  previous=$per_case
  row "cost growth: harness, $count cases" "$(human_time "$time")" \
    "0 cases $(human_time "$fixed")" "$(human_time "$per_case") per case, $relative x the 10,000 figure" \
    "per-case cost not rising" "$trend"
done
