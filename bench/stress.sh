#!/usr/bin/env bash
# Runs the program COUNT times in a row (default 200) against the reference vorn in each of four
# settings: plain, --test-threads=7, -X experimental --shuffle, and plain again while a busy
# loop keeps a second processor occupied. For each setting it counts failed runs, temporary
# directories left in a private TMPDIR, and processes left behind. Every count must be 0; any
# other outcome ends with status 1. The output of a failed run is kept in build/bench-stress/.
#
# Each run gets a session of its own (setsid), so that whatever it started and did not reap is
# found afterwards by session id, whoever its parent has become.
#
# usage: bench/stress.sh [COUNT]
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

count=${1:-200}
if [[ ! $count =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/stress.sh [COUNT]  (a positive number of runs per setting)" >&2
  exit 2
fi
require_tools setsid pgrep
ensure_built hook_chain
program=$build_dir/tests/hook_chain

logs=$bench_root/build/bench-stress
rm -rf "$logs"
mkdir -p "$logs"
work=$(mktemp -d)
busy_loop=""
cleanup() {
  if [[ -n $busy_loop ]]; then kill "$busy_loop" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp

failed_settings=0
# stress NAME [ARGUMENT...]: COUNT runs of the program with the arguments; prints one table row.
stress() {
  local name=$1 run status session leftovers stray
  shift
  local failures=0 directories=0 processes=0
  for ((run = 1; run <= count; run++)); do
    status=0
    rm -f "$work/session"
    # bash's $$ inside the new session is the session leader, which then becomes the program.
    # shellcheck disable=SC2016
    setsid --wait bash -c 'echo $$ >"$0"; exec "$@"' "$work/session" "$program" "$@" \
      >"$work/output" 2>&1 </dev/null || status=$?
    session=$(cat "$work/session" 2>/dev/null || true)
    if [[ $status -ne 0 ]] || ! grep -Eq '^test result: ok\. [0-9]+ passed; 0 failed' "$work/output"; then
      failures=$((failures + 1))
      cp "$work/output" "$logs/$name-run-$run.log"
      echo "stress: $name, run $run failed with status $status (log: $logs/$name-run-$run.log)" >&2
    fi
    leftovers=$(find "$TMPDIR" -mindepth 1 -maxdepth 1)
    if [[ -n $leftovers ]]; then
      directories=$((directories + $(wc -l <<<"$leftovers")))
      echo "stress: $name, run $run left behind:" >&2
      echo "$leftovers" >&2
      rm -rf "${TMPDIR:?}"/* "${TMPDIR:?}"/.[!.]*
    fi
    stray=""
    if [[ -n $session ]]; then stray=$(pgrep -s "$session" || true); fi
    if [[ -n $stray ]]; then
      processes=$((processes + $(wc -l <<<"$stray")))
      echo "stress: $name, run $run left processes behind:" >&2
      ps -o pid=,ppid=,args= -p "$(paste -sd, <<<"$stray")" >&2 || true
      # shellcheck disable=SC2086
      kill $stray 2>/dev/null || true
    fi
    if ((run % 50 == 0)); then echo "stress: $name, $run runs" >&2; fi
  done
  stress_row "$name" "$count" "$failures" "$directories" "$processes"
  if ((failures + directories + processes > 0)); then failed_settings=$((failed_settings + 1)); fi
}

stress_row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }
echo "| setting | runs | failed runs | temporary directories left | processes left |"
echo "|---|---|---|---|---|"
stress "plain"
stress "test-threads=7" --test-threads=7
HARNESS_ALLOW_EXPERIMENTAL=1 stress "shuffle" -X experimental --shuffle
# A second processor kept busy, so that workers and children compete for the processors.
(while :; do :; done) &
busy_loop=$!
stress "plain, one processor busy"
kill "$busy_loop"
wait "$busy_loop" 2>/dev/null || true
busy_loop=""

if ((failed_settings > 0)); then
  echo "stress: $failed_settings setting(s) with failures or leftovers" >&2
  exit 1
fi
echo "stress: every run passed and left nothing behind"
