#!/usr/bin/env bash
# Parallel efficiency of the program: a bare run (one worker per logical processor) against
# --test-threads=1, side by side in each hyperfine round (see common.sh), each writing its report
# into a pipe. The ratio of their times cannot go below 1/processors while the cases keep every
# worker busy; it comes closer to 1 the more a run is spent outside the cases (start-up,
# reporting) or in one long case.
#
# usage: bench/parallel_efficiency.sh   (see common.sh for BENCH_ROUNDS and HYPERFINE_OPTIONS)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
require_tools hyperfine jq
ensure_built hook_chain

program=$build_dir/tests/hook_chain
processors=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The cases' throw-away homes go to a private directory, away from everyone else's files.
mkdir "$work/tmp"
export TMPDIR=$work/tmp

# shellcheck disable=SC2086
run_rounds "$work/parallel" -N --output=pipe --warmup 3 --min-runs 20 ${HYPERFINE_OPTIONS:-} \
  --command-name "bare" "$program" \
  --command-name "test-threads=1" "$program --test-threads=1"

bare=$(median_seconds "$work/parallel" 0)
single=$(median_seconds "$work/parallel" 1)
ratio=$(divide "$(median_ratio "$work/parallel" 0 1)" 1)
limit=$(divide 1 "$processors")
row "parallel efficiency: hook_chain bare ($processors workers) / --test-threads=1" \
  "$(human_time "$bare")" "$(human_time "$single")" "$ratio" "limit 1/$processors = $limit" \
  "speed-up $(divide 1 "$ratio")x on $processors processors"
