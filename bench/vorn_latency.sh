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
perch=$home/.trel/vornery/bench-agent
mkdir -p "$perch/inbox"
printf '{"vorn_id":"bench-agent","started":"12:00:00 PDT","mode":"listen","pid":%d,"session_id":"bench-session","state":"listener"}' $$ >"$perch/info.json"
: >"$perch/ready"
export HOME=$home USERPROFILE=$home TREL_HOME=$home/.trel VORN_SESSION_ID=bench-session

# The spools, made by vorn itself so that the schema is vorn's: one message delivered, then the
# same spool with 999 more rows, one whose rows have all been shown, and that one grown to
# 100,000 shown rows before one more delivery.
templates=$home/templates
mkdir "$templates"
echo 'message 1: <ping> & "pong"' | "$vorn" deliver bench-agent bench-sender
cp "$perch/spool.db" "$templates/one.db"
cp "$perch/spool.db" "$templates/thousand.db"
sqlite3 "$templates/thousand.db" <<'SQL'
WITH RECURSIVE counter(number) AS (SELECT 2 UNION ALL SELECT number + 1 FROM counter WHERE number < 1000)
INSERT INTO messages (from_id, body, created_at, ttl_seconds)
SELECT 'bench-sender-' || (number % 7), 'message ' || number || ': <ping> & "pong", a line of ordinary length', strftime('%s', 'now'), 0
FROM counter;
SQL
# The first hook-check shows the message and warms the session cache, as the host would find it.
"$vorn" hook-check </dev/null >/dev/null
cp "$perch/spool.db" "$templates/delivered.db"
sqlite3 "$perch/spool.db" <<'SQL'
WITH RECURSIVE counter(number) AS (SELECT 2 UNION ALL SELECT number + 1 FROM counter WHERE number < 100000)
INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered)
SELECT 'bench-sender-' || (number % 7), 'message ' || number || ': <ping> & "pong", a line of ordinary length', strftime('%s', 'now'), 0, 1
FROM counter;
SQL
echo 'the one after a long history' | "$vorn" deliver bench-agent bench-sender
cp "$perch/spool.db" "$templates/history.db"
rm -f "$perch/spool.db" "$perch/.has-messages"
# expect_waiting SPOOL COUNT: stops the benchmark when the spool does not hold what it times.
expect_waiting() {
  local waiting
  waiting=$(sqlite3 "$1" 'SELECT COUNT(*) FROM messages WHERE delivered = 0')
  if [[ $waiting != "$2" ]]; then
    echo "vorn_latency.sh: $1 has $waiting waiting rows, not $2" >&2
    exit 1
  fi
}
expect_waiting "$templates/thousand.db" 1000
expect_waiting "$templates/delivered.db" 0
expect_waiting "$templates/history.db" 1

empty_perch="sh -c 'rm -f $perch/spool.db $perch/.has-messages $perch/.idle-ready'"
spool_from() { # TEMPLATE MARKER(yes|no)
  local marker=""
  [[ $2 == yes ]] && marker=" && : >$perch/.has-messages"
  echo "sh -c 'cp $templates/$1 $perch/spool.db$marker && sync $perch/spool.db $perch'"
}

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

# The last timed run must have done its work: the rows are marked and the marker is gone.
expect_waiting "$perch/spool.db" 0
if [[ -e $perch/.has-messages ]]; then
  echo "vorn_latency.sh: hook-check left .has-messages behind" >&2
  exit 1
fi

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
