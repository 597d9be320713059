#!/usr/bin/env bash
# Start-up latency of `vorn hook-check` with nothing pending (the path the host takes before
# every prompt), against a process that does nothing at all.
#
# usage: bench/vorn_latency.sh [BUILD_DIR]   (default: build/release; configured if missing)
# Extra hyperfine options can be passed in HYPERFINE_OPTIONS, e.g. "--runs 2000". The session
# comes from VORN_SESSION_ID, as the host sets it; hyperfine gives the commands an empty stdin.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build/release}
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --target vorn noop >/dev/null

vorn=$(find "$build_dir/vorn" -maxdepth 1 -type f -name vorn -perm -u+x | head -n 1)
noop=$(find "$build_dir/bench" -maxdepth 1 -type f -name noop -perm -u+x | head -n 1)
if [[ -z $vorn || -z $noop ]]; then
  echo "vorn_latency.sh: cannot find the built vorn and noop under $build_dir" >&2
  exit 1
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
perch=$home/.trel/vornery/bench-agent
mkdir -p "$perch/inbox"
printf '{"vorn_id":"bench-agent","started":"12:00:00 PDT","mode":"listen","pid":%d,"session_id":"bench-session","state":"listener"}' $$ >"$perch/info.json"
: >"$perch/ready"
export HOME=$home USERPROFILE=$home TREL_HOME=$home/.trel VORN_SESSION_ID=bench-session
# The first run writes the session cache; the measured runs find it warm, as the host would.
"$vorn" hook-check </dev/null

# shellcheck disable=SC2086
hyperfine --warmup 50 --min-runs 500 -N --export-json "$home/results.json" ${HYPERFINE_OPTIONS:-} \
  --command-name "vorn hook-check (nothing pending)" "$vorn hook-check" \
  --command-name "noop" "$noop"

if command -v jq >/dev/null; then
  jq -r '.results[] | "median \(.median * 1e6 | round) us  \(.command)"' "$home/results.json"
fi
