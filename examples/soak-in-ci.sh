#!/usr/bin/env bash
# hook_soak in a CLI's CI job, as the README's recipe runs it: a time budget, the JSON report and
# the JUnit test view as artifacts, and the counterexamples of earlier runs kept in a cached folder
# and tried first.
#
# usage: examples/soak-in-ci.sh HOOK_SOAK CLI OUT_DIR [SECONDS]
#   HOOK_SOAK  the hook_soak program (an installed one, or build/release/soak/hook_soak)
#   CLI        the CLI to check
#   OUT_DIR    where the artifacts go: hook_soak.json, hook_soak.xml, and examples/, the folder a
#              CI cache keeps between runs
#   SECONDS    the budget (default 300)
# Exits as hook_soak does: 0 every promise held, 1 a promise broken (the job fails; the artifacts
# say which and how to replay it), 2 a bad command line, 101 it could not run.
set -uo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 HOOK_SOAK CLI OUT_DIR [SECONDS]" >&2
  exit 2
fi
hook_soak=$1
cli=$2
out=$3
seconds=${4:-300}
mkdir -p "$out/examples"

# The run's number as the seed, where the CI gives one, so that a rerun of the job is the same run.
seed=${CI_RUN_NUMBER:-${GITHUB_RUN_NUMBER:-${CI_PIPELINE_IID:-$(date +%s)}}}

"$hook_soak" --cli "$cli" --seed "$seed" --duration "$seconds" \
  --examples "$out/examples" --report "$out/hook_soak.json" --junit "$out/hook_soak.xml"
status=$?
case $status in
  0) echo "soak-in-ci: every promise held" ;;
  1) echo "soak-in-ci: a promise was broken: see $out/hook_soak.xml; its plan is kept in $out/examples" ;;
  *) echo "soak-in-ci: hook_soak ended with status $status" >&2 ;;
esac
exit $status
