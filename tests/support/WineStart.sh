#!/bin/sh
# Runs a Windows test program under Wine. Now and then Wine fails to start a
# program at all: it exits non-zero in a few milliseconds without the program
# having written a line. GoogleTest writes and flushes a line before the first
# case runs, so a run that fails silently never reached the test, and it is
# started once more; the retry is said on standard error. A run that wrote
# anything stands as it is, so a real failure or crash is never retried.
#
#   WineStart.sh WINE PROGRAM [ARGUMENT]...
set -u
wine=$1
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT
attempt=1
while :; do
  status=0
  "$wine" "$@" >"$output" 2>&1 </dev/null || status=$?
  cat "$output"
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 2 ]; then
    exit "$status"
  fi
  echo "WineStart.sh: $1 exited with status $status before writing anything; starting it once more" >&2
  attempt=2
done
