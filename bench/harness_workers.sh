#!/usr/bin/env bash
# The harness against GoogleTest on 10,000 trivial cases with 1, 2, 4 and all workers (the
# default: one per logical processor), then the same on two processors (`taskset -c 0,1`), all
# in one run of passes in turns (interleaved_runs.py: every pass runs each command once, in an
# order that turns from pass to pass), each side writing its default report into a pipe. Wall
# times are medians; beside them, counts that do not depend on the machine's load: the system
# calls of one run of each (futex, write, prctl; from perf's tracepoints where the kernel offers
# them, else strace -f -c, which slows every call it counts), and peak memory (GNU time's maximum
# resident set size, the median of five runs).
#
# BENCH_BEFORE=PATH adds the rows of another build of synthetic_cases (say, one built before a
# change) beside this build's, in the same passes.
#
# usage: bench/harness_workers.sh   (BENCH_PASSES, default 30: runs of each command)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
require_tools python3 taskset
if [[ ! -x /usr/bin/time ]]; then
  echo "$(basename "$0"): GNU time (/usr/bin/time) is missing (scripts/bench installs it)" >&2
  exit 1
fi
ensure_built synthetic_cases gtest_cases
unset BENCH_CASES HARNESS_TEST_THREADS

synthetic=$build_dir/bench/synthetic_cases
gtest=$build_dir/bench/gtest_cases
before=${BENCH_BEFORE:-}
passes=${BENCH_PASSES:-30}
all=$(nproc --all)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The commands, by name; the two-processor ones run under taskset.
names=() commands=()
add() { names+=("$1"); commands+=("$2"); }
for side in this before; do
  program=$synthetic
  if [[ $side == before ]]; then
    [[ -n $before ]] || continue
    program=$before
  fi
  for workers in 1 2 4; do add "$side $workers" "$program --test-threads=$workers"; done
  add "$side all" "$program"
  add "$side 1 on 2" "taskset -c 0,1 $program --test-threads=1"
  add "$side 2 on 2" "taskset -c 0,1 $program --test-threads=2"
  add "$side all on 2" "taskset -c 0,1 $program"
done
add "gtest" "$gtest"
add "gtest on 2" "taskset -c 0,1 $gtest"

python3 "$(dirname "$0")/interleaved_runs.py" --passes "$passes" "${commands[@]}" >"$work/runs"

# field NAME KEY: a command's median from interleaved_runs.py.
field() {
  local index
  for index in "${!names[@]}"; do
    if [[ ${names[$index]} == "$1" ]]; then
      sed -n "$((index + 1))p" "$work/runs" | python3 -c "import json, sys; print(json.load(sys.stdin)['$2'])"
      return
    fi
  done
}

if perf stat -e syscalls:sys_enter_futex true >/dev/null 2>&1; then
  counter=perf
else
  require_tools strace
  counter=strace
fi
# calls COMMAND...: "futex F, write W, prctl P" for one run.
calls() {
  if [[ $counter == perf ]]; then
    perf stat -x, -e syscalls:sys_enter_futex,syscalls:sys_enter_write,syscalls:sys_enter_prctl \
      -o "$work/calls" "$@" >/dev/null 2>&1
    awk -F, '/sys_enter_/ { sub(/.*sys_enter_/, "", $3); out = out (out ? ", " : "") $3 " " $1 }
      END { print out }' "$work/calls"
  else
    strace -f -c -o "$work/calls" "$@" >/dev/null
    awk '$NF == "futex" || $NF == "write" || $NF == "prctl" { count[$NF] = $4 }
      END { printf "futex %d, write %d, prctl %d\n", count["futex"], count["write"], count["prctl"] }' "$work/calls"
  fi
}

# Peak memory, in passes in turns: each pass runs every program once, on every processor and on
# two, starting one further along the list than the pass before, every other pass backwards.
memory_names=() memory_commands=()
for side in this before gtest; do
  case $side in
    this) program=$synthetic ;;
    before) [[ -n $before ]] || continue; program=$before ;;
    gtest) program=$gtest ;;
  esac
  memory_names+=("$side" "$side on 2")
  memory_commands+=("$program" "taskset -c 0,1 $program")
done
memory_passes=${BENCH_MEMORY_PASSES:-15}
for ((pass = 0; pass < memory_passes; pass++)); do
  count=${#memory_names[@]}
  order=()
  for ((step = 0; step < count; step++)); do order+=($(((pass + step) % count))); done
  if ((pass % 2 == 1)); then
    reversed=()
    for ((step = count - 1; step >= 0; step--)); do reversed+=("${order[$step]}"); done
    order=("${reversed[@]}")
  fi
  for index in "${order[@]}"; do
    # shellcheck disable=SC2086  # a command is its words
    /usr/bin/time -f %M -o "$work/rss" ${memory_commands[$index]} >/dev/null
    cat "$work/rss" >>"$work/memory.$index"
  done
done
# peak_kilobytes NAME: the median of that program's peaks, in KiB.
peak_kilobytes() {
  local index
  for index in "${!memory_names[@]}"; do
    if [[ ${memory_names[$index]} == "$1" ]]; then
      sort -n "$work/memory.$index" | middle_value
      return
    fi
  done
}

gtest_wall=$(field gtest wall)
gtest_wall_2=$(field "gtest on 2" wall)
for side in this before; do
  [[ $side == before && -z $before ]] && continue
  program=$synthetic
  [[ $side == before ]] && program=$before
  label="harness"
  [[ $side == before ]] && label="harness before"
  one=$(field "$side 1" wall)
  for workers in 1 2 4 all; do
    wall=$(field "$side $workers" wall)
    ratio=$(divide "$wall" "$gtest_wall")
    goal="<= 0.5" result=$(at_most "$ratio" 0.5)
    if [[ $workers == all ]]; then
      result="$result; $(divide "$wall" "$one") x its 1-worker time"
    fi
    shown="$workers workers"
    [[ $workers == 1 ]] && shown="1 worker"
    [[ $workers == all ]] && shown="all ($all) workers"
    row "$label, $shown, 10,000 trivial cases: wall (user + system)" \
      "$(human_time "$wall") ($(human_time "$(field "$side $workers" user)") + $(human_time "$(field "$side $workers" system)"))" \
      "GoogleTest $(human_time "$gtest_wall")" "$ratio" "$goal" "$result"
  done
  one_2=$(field "$side 1 on 2" wall)
  for workers in 1 2 all; do
    wall=$(field "$side $workers on 2" wall)
    ratio=$(divide "$wall" "$gtest_wall_2")
    result=$(at_most "$ratio" 0.5)
    [[ $workers == all ]] && result="$result; $(divide "$wall" "$one_2") x its 1-worker time"
    shown="$workers workers"
    [[ $workers == 1 ]] && shown="1 worker"
    [[ $workers == all ]] && shown="all ($all) workers"
    row "$label, $shown on 2 processors: wall" "$(human_time "$wall")" \
      "GoogleTest $(human_time "$gtest_wall_2")" "$ratio" "<= 0.5" "$result"
  done
  for workers in 1 all; do
    arguments=()
    [[ $workers == 1 ]] && arguments=(--test-threads=1)
    shown="all workers"
    [[ $workers == 1 ]] && shown="1 worker"
    row "$label, $shown: system calls of one run ($counter)" \
      "$(calls "$program" "${arguments[@]}")" "GoogleTest $(calls "$gtest")" "-" "no futex per case" "-"
  done
  for where in "" " on 2"; do
    harness_rss=$(peak_kilobytes "$side$where")
    gtest_rss=$(peak_kilobytes "gtest$where")
    ratio=$(divide "$harness_rss" "$gtest_rss")
    shown="all workers"
    [[ -n $where ]] && shown="all workers on 2 processors"
    row "$label, $shown: peak memory" "$harness_rss KiB" "GoogleTest $gtest_rss KiB" "$ratio" \
      "<= 0.5" "$(at_most "$ratio" 0.5)"
  done
done
