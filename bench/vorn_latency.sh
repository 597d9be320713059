#!/usr/bin/env bash
# Latency of `vorn hook-check`, the command the host runs before every prompt, against a process
# that does nothing (bench/noop.cpp, built and linked like vorn), side by side in each hyperfine
# round (see common.sh): with nothing pending (no spool yet, and a spool whose rows were all
# shown already), with one pending message, with 1,000, and with one pending after a history of
# 100,000 shown rows. hook-check consumes what it shows, so the perch is put back before every
# timed run: hyperfine --prepare copies a spool built once into place (a spool that vorn made and
# has opened before, in the rollback-journal mode it keeps), recreates `.has-messages`, and
# flushes the copy to disk, so that a timed commit's fsync does not also write out the copy; the
# spool is then as a host finds it between two prompts.
#
# usage: bench/vorn_latency.sh   (see common.sh for BENCH_ROUNDS and HYPERFINE_OPTIONS;
#        BENCH_VORN=PATH measures another vorn build, e.g. one with a proposed change)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
require_tools hyperfine jq sqlite3
ensure_built vorn noop

vorn=${BENCH_VORN:-$build_dir/vorn/vorn}
noop=$build_dir/bench/noop

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
prepare_bench_perch "$vorn" "$home"

# shellcheck disable=SC2086
run_rounds "$home/latency" -N --warmup 20 --min-runs 150 ${HYPERFINE_OPTIONS:-} \
  --prepare "$empty_perch" --command-name "noop" "$noop" \
  --prepare "$empty_perch" --command-name "hook-check, no spool" "$vorn hook-check" \
  --prepare "$(spool_from delivered.db no)" --command-name "hook-check, all shown" "$vorn hook-check" \
  --prepare "$(spool_from one.db yes)" --command-name "hook-check, 1 pending" "$vorn hook-check" \
  --prepare "$(spool_from thousand.db yes)" --command-name "hook-check, 1000 pending" \
  "$vorn hook-check" \
  --prepare "$(spool_from history.db yes)" \
  --command-name "hook-check, 1 pending after 100000 shown" "$vorn hook-check"

expect_all_shown

noop_time=$(median_seconds "$home/latency" 0)
report() { # INDEX LABEL GOAL
  local time ratio
  time=$(median_seconds "$home/latency" "$1")
  ratio=$(divide "$(median_ratio "$home/latency" "$1" 0)" 1)
  if [[ -n $3 ]]; then
    row "vorn latency: $2" "$(human_time "$time")" "noop $(human_time "$noop_time")" "$ratio" \
      "<= $3" "$(at_most "$ratio" "$3")"
  else
    row "vorn latency: $2" "$(human_time "$time")" "noop $(human_time "$noop_time")" "$ratio" "-" "-"
  fi
}
report 1 "hook-check, nothing pending (no spool)" 1.2
report 2 "hook-check, nothing pending (spool, all rows shown)" 1.5
report 3 "hook-check, 1 pending" 2
report 4 "hook-check, 1,000 pending" 3
report 5 "hook-check, 1 pending after 100,000 shown rows" 2
