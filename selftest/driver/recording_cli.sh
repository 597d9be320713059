#!/bin/sh
# Stands in for the CLI under test: prints what it was given, then stdin as it arrived. The test
# chooses extra bytes for both streams and the exit code through the environment; with
# RECORDING_CLI_MODE=hang it does nothing until it is killed.
if [ "${RECORDING_CLI_MODE-}" = hang ]; then exec sleep 1000; fi
printf 'arguments: %s\n' "$*"
printf 'HOME: %s\n' "$HOME"
printf 'USERPROFILE: %s\n' "$USERPROFILE"
printf 'TREL_HOME: %s\n' "$TREL_HOME"
printf 'VORN_SESSION_ID: %s\n' "${VORN_SESSION_ID-(unset)}"
printf 'stdin: '
cat
printf "${RECORDING_CLI_EXTRA-}"
printf "${RECORDING_CLI_EXTRA-}" >&2
exit "${RECORDING_CLI_EXIT-0}"
