#!/usr/bin/env bash
# vorn under a host that reads slowly and a sender of a huge body; each figure is one run, not
# a timing to compare, so this stands apart from the hyperfine rounds of the other scripts.
#
# Slow host: 100 messages of 1 KB wait for the agent (about 100 KB of hook output, more than a
# pipe holds); hook-check runs with its output going to a host that reads nothing for
# BENCH_HOST_DELAY seconds (default 10), and 0.5 s after it starts a `deliver` to the same agent
# runs beside it. Figures: the delivery's exit status and time, and how many messages the check
# showed once the host read.
# Flood: 20 bodies of 1 MiB of `<` wait (a check shows one, about 4 MiB of output); ten times, a
# hook-check runs with its output read at once and, 5 ms after it starts, a `deliver` to the same
# agent beside it. Figure: the median time of those deliveries, which wait for whatever the check
# does under the spool's lock.
# Huge body: `deliver` of BENCH_BODY_MB megabytes (default 200) on standard input. Figures: its
# exit status, time and peak memory, and the rows in the spool afterwards.
#
# usage: bench/vorn_slow_host.sh   (BENCH_VORN=PATH measures another vorn build)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
require_tools sqlite3
ensure_built vorn

vorn=${BENCH_VORN:-$build_dir/vorn/vorn}
host_delay=${BENCH_HOST_DELAY:-10}
body_megabytes=${BENCH_BODY_MB:-200}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
perch=$home/.trel/vornery/bench-agent
mkdir -p "$perch/inbox"
printf '{"vorn_id":"bench-agent","started":"12:00:00 PDT","mode":"listen","pid":%d,"session_id":"bench-session","state":"listener"}' $$ >"$perch/info.json"
: >"$perch/ready"
export HOME=$home USERPROFILE=$home TREL_HOME=$home/.trel VORN_SESSION_ID=bench-session

seconds_since() {
  echo "$(date +%s.%N) - $1" | bc
}

echo "| figure | measured |"
echo "|---|---|"

for number in $(seq 1 100); do
  head -c 1000 /dev/zero | tr '\0' 'x' | "$vorn" deliver bench-agent "sender-$number"
done
(
  "$vorn" hook-check </dev/null | {
    sleep "$host_delay"
    cat >"$home/shown"
  }
) &
checking=$!
sleep 0.5
start=$(date +%s.%N)
status=0
echo 'sent beside a slow host' | "$vorn" deliver bench-agent bystander 2>"$home/deliver.err" ||
  status=$?
took=$(seconds_since "$start")
wait "$checking"
shown=$(grep -o 'message from=' "$home/shown" | wc -l || true)
printf '| slow host (reads after %s s): deliver beside the check | exit %s after %.2f s %s|\n' \
  "$host_delay" "$status" "$took" "$(head -c 200 "$home/deliver.err" | tr '\n' ' ')"
printf '| slow host: messages shown by that check | %s of 100 |\n' "$shown"

rm -f "$perch/spool.db" "$perch/.has-messages"
head -c 1048576 /dev/zero | tr '\0' '<' >"$home/flood-body"
for _ in $(seq 1 20); do "$vorn" deliver bench-agent flood-sender <"$home/flood-body"; done
for round in $(seq 1 10); do
  ("$vorn" hook-check </dev/null | cat >/dev/null) &
  checking=$!
  sleep 0.005
  start=$(date +%s.%N)
  echo "sent beside a flood, $round" | "$vorn" deliver bench-agent bystander
  seconds_since "$start"
  wait "$checking"
done >"$home/beside-flood"
printf '| flood: deliver beside a check of 1 MiB of markup (median of 10) | %.1f ms |\n' \
  "$(sort -g "$home/beside-flood" | sed -n 5p | awk '{ print $1 * 1000 }')"

rm -f "$perch/spool.db" "$perch/.has-messages"
# The sender's side may end by SIGPIPE when deliver stops reading: only deliver's figures count.
measures=$(
  head -c "${body_megabytes}000000" /dev/zero | tr '\0' 'a' |
    /usr/bin/time -f '%x %e %M' "$vorn" deliver bench-agent big-sender 2>&1 >/dev/null |
    tail -1
) || true
rows=0
if [[ -f $perch/spool.db ]]; then
  rows=$(sqlite3 "$perch/spool.db" 'SELECT COUNT(*) FROM messages')
fi
read -r status elapsed peak_kib <<<"$measures"
printf '| deliver of %s MB: status, time, peak memory, rows stored | exit %s, %s s, %s MiB, %s row(s) |\n' \
  "$body_megabytes" "$status" "$elapsed" "$((peak_kib / 1024))" "$rows"
