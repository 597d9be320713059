#!/usr/bin/env bash
# The README's CI recipe (examples/soak-in-ci.sh) as a CI job runs it: against a CLI that keeps its
# promises it passes with a report and a JUnit file that the schema accepts; against one with a
# planted fault it fails, its JUnit file names the broken promise, its plan is kept, and the next
# run fails from that plan at once, before any new seed.
#
# usage: ci_recipe_test.sh RECIPE HOOK_SOAK VORN FAULTY_VORN XMLLINT SCHEMA
set -euo pipefail
recipe=$1 hook_soak=$2 vorn=$3 faulty=$4 xmllint=$5 schema=$6

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ci_recipe.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Kept homes go here, and with the scratch folder.
export TMPDIR=$scratch
fail() { echo "ci_recipe_test: $*" >&2; exit 1; }

CI_RUN_NUMBER=7 "$recipe" "$hook_soak" "$vorn" "$scratch/good" 2 >"$scratch/good.log" ||
  fail "the recipe failed against the reference vorn: $(cat "$scratch/good.log")"
grep -q '"verdict":"every promise held"' "$scratch/good/hook_soak.json" || fail "no held verdict"
"$xmllint" --noout --schema "$schema" "$scratch/good/hook_soak.xml" 2>/dev/null ||
  fail "the JUnit file of a passing run is not valid"
grep -q 'failures="0"' "$scratch/good/hook_soak.xml" || fail "a passing run's JUnit has failures"

status=0
SOAK_FAULT=show-twice CI_RUN_NUMBER=8 "$recipe" "$hook_soak" "$faulty" "$scratch/bad" 30 \
  >"$scratch/bad.log" || status=$?
[ "$status" -eq 1 ] || fail "the recipe ended with $status against a faulty CLI, not 1"
"$xmllint" --noout --schema "$schema" "$scratch/bad/hook_soak.xml" 2>/dev/null ||
  fail "the JUnit file of a failing run is not valid"
grep -q '<testcase classname="hook_soak" name="shown-once">' "$scratch/bad/hook_soak.xml" ||
  fail "no testcase for the broken promise"
grep -A1 'name="shown-once">' "$scratch/bad/hook_soak.xml" | grep -q '<failure type="broken promise"' ||
  fail "the broken promise is not a failure in the JUnit file"
ls "$scratch/bad/examples"/shown-once-*.plan.json >/dev/null 2>&1 || fail "its plan was not kept"

status=0
SOAK_FAULT=show-twice CI_RUN_NUMBER=9 "$recipe" "$hook_soak" "$faulty" "$scratch/bad" 30 \
  >"$scratch/again.log" || status=$?
[ "$status" -eq 1 ] || fail "the next run ended with $status, not 1"
grep -q '^It broke on try 1 of at most 12 (it broke shown-once when it was written):$' \
  "$scratch/again.log" || fail "the next run did not fail from the kept plan: $(cat "$scratch/again.log")"
echo "ci_recipe_test: passed"
