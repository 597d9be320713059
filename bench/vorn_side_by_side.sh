#!/usr/bin/env bash
# The vorn of this build against the vorn of an earlier revision of the project, side by side in
# one run: hyperfine times of `vorn hook-check` with one message pending and with 1,000 (the
# perch of vorn_latency.sh, put back before every timed run, both vorns taking turns on the same
# files in each round), the one-pending check again with the two run in turns, one check of each
# at a time (interleaved_checks.py), and the system calls of one hook-check with one message
# pending, as `strace -f -c` counts them (every call, failed ones included), in all and for the
# kinds that either side makes most.
#
# The earlier vorn is built from the project's own history in a temporary git worktree, which is
# removed, with its build, as soon as the program is copied out; so a change to vorn/ is measured
# against what it changed without a second checkout. The spools are made by this build's vorn;
# their schema is the one vorn has had since before 22535a7.
#
# usage: bench/vorn_side_by_side.sh [REVISION]   (default 22535a7, the vorn before its files
#        were hardened; BENCH_VORN=PATH measures another build instead of this one, and common.sh
#        tells of BENCH_ROUNDS and HYPERFINE_OPTIONS; an even BENCH_ROUNDS gives each program
#        the first place as often as the second)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
require_tools git hyperfine jq sqlite3 strace
revision=${1:-22535a7}
revision_name=$(git -C "$bench_root" rev-parse --short "$revision^{commit}")
ensure_built vorn
vorn=${BENCH_VORN:-$build_dir/vorn/vorn}

scratch=$(mktemp -d)
tree=$scratch/tree
remove_tree() {
  if [[ -d $tree ]]; then git -C "$bench_root" worktree remove --force "$tree"; fi
  rm -rf "$scratch/build"
}
trap 'remove_tree; rm -rf "$scratch"' EXIT
echo "-- building vorn at $revision_name" >&2
git -C "$bench_root" worktree add --quiet --detach "$tree" "$revision_name"
cmake -S "$tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/build" --target vorn >/dev/null
earlier_vorn=$scratch/vorn-$revision_name
cp "$scratch/build/vorn/vorn" "$earlier_vorn"
remove_tree

prepare_bench_perch "$vorn" "$scratch/home"

# The output goes into a pipe, as a host reads it (hyperfine's default is the null device).
# The one-pending runs come last, so that the perch they leave shows that the last check did its
# work; a check since d03ee19 shows 100 of the 1,000 and leaves the rest waiting. Where a
# program's file lies in memory moves its time by a few percent (two copies of one build measured
# 4 % apart, taking turns), so each round times fresh copies of both programs. The second of two
# commands timed one after the other measured about 1.5 % slower than the first, the same
# program in both places, so the order of each pair turns from round to round; the results are
# put back in one order for the table.
time_pair() { # LABEL SPOOL PROGRAM (the earlier or this)
  local name=$revision_name
  [[ $3 == this ]] && name="this build"
  printf '%s\0' --prepare "$(spool_from "$2" yes)" --command-name "$name, $1" "$copies/$3 hook-check"
}
for ((round = 1; round <= rounds; round++)); do
  copies=$scratch/copies
  mkdir "$copies"
  cp "$earlier_vorn" "$copies/earlier"
  cp "$vorn" "$copies/this"
  first=earlier second=this
  ((round % 2 == 0)) && first=this second=earlier
  echo "-- round $round of $rounds" >&2
  mapfile -d '' commands < <(time_pair "1000 pending" thousand.db "$first"
    time_pair "1000 pending" thousand.db "$second"
    time_pair "1 pending" one.db "$first"
    time_pair "1 pending" one.db "$second")
  # shellcheck disable=SC2086
  hyperfine --export-json "$scratch/round.json" -N --warmup 20 --min-runs 150 --output=pipe \
    ${HYPERFINE_OPTIONS:-} "${commands[@]}" >&2
  order='.'
  [[ $first == this ]] && order='.results |= [.[1], .[0], .[3], .[2]]'
  jq "$order" "$scratch/round.json" >"$scratch/times.$round.json"
  rm -r "$copies"
done
expect_all_shown

# The same one-pending check, each side run once in every pass (interleaved_checks.py).
interleaved_runs=${BENCH_INTERLEAVED_RUNS:-400}
mapfile -t interleaved < <(python3 "$(dirname "$0")/interleaved_checks.py" \
  --template "$templates/one.db" --perch "$perch" --runs "$interleaved_runs" --copies 2 \
  "$earlier_vorn" "$vorn")

# count_system_calls VORN OUTPUT: strace's summary of one hook-check with one message pending,
# its output read from a pipe, as lines "KIND CALLS" (KIND "total" for the sum).
count_system_calls() {
  sh -c "$(spool_from one.db yes)"
  strace -f -c -o "$scratch/strace" "$1" hook-check </dev/null | cat >"$scratch/shown"
  if [[ ! -s $scratch/shown ]]; then
    echo "$(basename "$0"): $1 hook-check showed nothing" >&2
    exit 1
  fi
  expect_all_shown
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 { print $NF, $4 }' "$scratch/strace" >"$2"
}
count_system_calls "$vorn" "$scratch/calls.current"
count_system_calls "$earlier_vorn" "$scratch/calls.earlier"
calls_of() { # FILE KIND
  awk -v kind="$2" '$1 == kind { calls = $2 } END { print calls + 0 }' "$1"
}

table_header
time_row() { # LABEL EARLIER_INDEX CURRENT_INDEX
  local ratio
  ratio=$(divide "$(median_ratio "$scratch/times" "$3" "$2")" 1)
  row "vorn hook-check, $1: this build / $revision_name" \
    "$(human_time "$(median_seconds "$scratch/times" "$3")")" \
    "$(human_time "$(median_seconds "$scratch/times" "$2")")" "$ratio" "<= 1" \
    "$(at_most "$ratio" 1)"
}
time_row "1 pending" 2 3
interleaved_ratio=$(divide "${interleaved[1]}" "${interleaved[0]}" 3)
row "vorn hook-check, 1 pending, run in turns ($interleaved_runs runs each): this build / $revision_name" \
  "$(human_time "${interleaved[1]}")" "$(human_time "${interleaved[0]}")" "$interleaved_ratio" \
  "<= 1" "$(at_most "$interleaved_ratio" 1)"
time_row "1,000 pending (at most 100 shown since d03ee19)" 0 1
calls_row() { # KIND GOAL(- for none)
  local current earlier ratio=-
  current=$(calls_of "$scratch/calls.current" "$1")
  earlier=$(calls_of "$scratch/calls.earlier" "$1")
  [[ $earlier != 0 ]] && ratio=$(divide "$current" "$earlier")
  if [[ $2 == - ]]; then
    row "system calls, 1 pending (strace -f -c): $1" "$current" "$earlier" "$ratio" - -
  else
    row "system calls, 1 pending (strace -f -c): $1" "$current" "$earlier" "$ratio" "<= $2" \
      "$(at_most "$ratio" "$2")"
  fi
}
calls_row total 1
# The kinds that either side calls most, by the larger of the two counts.
sort -u <(awk '$1 != "total" { print $1 }' "$scratch/calls.current" "$scratch/calls.earlier") |
  while read -r kind; do
    current=$(calls_of "$scratch/calls.current" "$kind")
    earlier=$(calls_of "$scratch/calls.earlier" "$kind")
    echo "$((current > earlier ? current : earlier)) $kind"
  done | sort -k1,1nr -k2 | head -n "${BENCH_CALL_KINDS:-8}" | while read -r _ kind; do
  calls_row "$kind" -
done
