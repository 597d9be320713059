# shellcheck shell=bash
# Shared by the bench scripts (sourced, not run): where the built programs are, building them,
# and turning hyperfine's JSON results into rows of the results table.
#
# BENCH_BUILD_DIR selects the build directory (default build/release, configured as Release if
# it does not exist yet). Each script prints its rows of the table on standard output, in the
# column order of table_header; hyperfine's own progress goes to standard error.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BENCH_BUILD_DIR:-$bench_root/build/release}

# Builds only the targets asked for, so that a half-written directory of someone else's tests
# does not stop a benchmark.
ensure_built() {
  if [[ ! -f $build_dir/build.ninja ]]; then
    cmake -S "$bench_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build_dir" --target "$@" >/dev/null
}

require_tools() {
  local tool missing=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "$(basename "$0"): missing tools: ${missing[*]} (scripts/bench installs them)" >&2
    exit 1
  fi
}

table_header() {
  echo "| figure | measured | baseline | ratio | goal | result |"
  echo "|---|---|---|---|---|---|"
}

row() {
  printf '| %s | %s | %s | %s | %s | %s |\n' "$@"
}

# Another process that wakes up during one command's runs skews a ratio, because hyperfine
# times the commands one after the other. So each comparison runs in BENCH_ROUNDS rounds
# (default 3), a ratio is taken within each round, and the median round counts.
# HYPERFINE_OPTIONS adds options to every hyperfine run, e.g. "--style basic"; the warm-up and
# run counts are each script's own, and hyperfine refuses them twice.
rounds=${BENCH_ROUNDS:-3}

# run_rounds PREFIX HYPERFINE_ARGUMENT...: the rounds' results go to PREFIX.ROUND.json.
run_rounds() {
  local prefix=$1 round
  shift
  for ((round = 1; round <= rounds; round++)); do
    echo "-- round $round of $rounds" >&2
    hyperfine --export-json "$prefix.$round.json" "$@" >&2
  done
}

middle_value() {
  sort -g | awk '{ values[NR] = $1 } END { print values[int((NR + 1) / 2)] }'
}

# median_seconds PREFIX INDEX: the INDEX-th command's median time, median over the rounds.
median_seconds() {
  local file
  for file in "$1".*.json; do jq -r ".results[$2].median" "$file"; done | middle_value
}

# median_ratio PREFIX INDEX BASELINE_INDEX: the ratio of two commands' median times within a
# round, median over the rounds.
median_ratio() {
  local file
  for file in "$1".*.json; do
    jq -r ".results[$2].median / .results[$3].median" "$file"
  done | middle_value
}

# A duration in seconds, shown in the unit that suits it.
human_time() {
  awk -v s="$1" 'BEGIN {
    if (s < 0.001) printf "%.0f us", s * 1e6
    else if (s < 1) printf "%.2f ms", s * 1e3
    else printf "%.2f s", s
  }'
}

# divide A B [DECIMALS]
divide() {
  awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { printf "%.*f", d, a / b }'
}

# at_most VALUE LIMIT: "met" or "missed"
at_most() {
  awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "missed") }'
}

# prepare_bench_perch VORN HOME: an agent's perch in HOME/.trel for the vorn benchmarks, with
# HOME, TREL_HOME and VORN_SESSION_ID exported for it, and the spools that the timed runs start
# from in $templates, made by VORN itself so that the schema is vorn's: one message delivered
# (one.db), the same spool with 999 more rows (thousand.db), one whose rows have all been shown
# (delivered.db), and that one grown to 100,000 shown rows before one more delivery
# (history.db). The first hook-check shows the message and warms the session cache, as the host
# would find it. Sets $perch, $templates and $empty_perch (a command for hyperfine --prepare that
# removes the spool and the markers); the perch is left without spool or marker.
prepare_bench_perch() {
  local vorn=$1 home=$2
  perch=$home/.trel/vornery/bench-agent
  templates=$home/templates
  # shellcheck disable=SC2034 # used by the scripts that source this file
  empty_perch="sh -c 'rm -f $perch/spool.db $perch/.has-messages $perch/.idle-ready'"
  mkdir -p "$perch/inbox" "$templates"
  printf '{"vorn_id":"bench-agent","started":"12:00:00 PDT","mode":"listen","pid":%d,"session_id":"bench-session","state":"listener"}' $$ >"$perch/info.json"
  : >"$perch/ready"
  export HOME=$home USERPROFILE=$home TREL_HOME=$home/.trel VORN_SESSION_ID=bench-session

  echo 'message 1: <ping> & "pong"' | "$vorn" deliver bench-agent bench-sender
  cp "$perch/spool.db" "$templates/one.db"
  cp "$perch/spool.db" "$templates/thousand.db"
  sqlite3 "$templates/thousand.db" <<'SQL'
WITH RECURSIVE counter(number) AS (SELECT 2 UNION ALL SELECT number + 1 FROM counter WHERE number < 1000)
INSERT INTO messages (from_id, body, created_at, ttl_seconds)
SELECT 'bench-sender-' || (number % 7), 'message ' || number || ': <ping> & "pong", a line of ordinary length', strftime('%s', 'now'), 0
FROM counter;
SQL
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
  expect_waiting "$templates/one.db" 1
  expect_waiting "$templates/thousand.db" 1000
  expect_waiting "$templates/delivered.db" 0
  expect_waiting "$templates/history.db" 1
}

# expect_waiting SPOOL COUNT: stops the benchmark when the spool does not hold what it times.
expect_waiting() {
  local waiting
  waiting=$(sqlite3 "$1" 'SELECT COUNT(*) FROM messages WHERE delivered = 0')
  if [[ $waiting != "$2" ]]; then
    echo "$(basename "$0"): $1 has $waiting waiting rows, not $2" >&2
    exit 1
  fi
}

# spool_from TEMPLATE MARKER(yes|no): a command for hyperfine --prepare that puts the perch of
# prepare_bench_perch as a timed run starts from. The copy is flushed to disk so that a timed
# commit's fsync does not also write it out.
spool_from() {
  local marker=""
  [[ $2 == yes ]] && marker=" && : >$perch/.has-messages"
  echo "sh -c 'cp $templates/$1 $perch/spool.db$marker && sync $perch/spool.db $perch'"
}

# expect_all_shown: the last timed run must have done its work: the rows are marked and the
# marker is gone.
expect_all_shown() {
  expect_waiting "$perch/spool.db" 0
  if [[ -e $perch/.has-messages ]]; then
    echo "$(basename "$0"): hook-check left .has-messages behind" >&2
    exit 1
  fi
}
