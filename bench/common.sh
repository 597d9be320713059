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
