#!/bin/sh
# Runs a Windows program of the build (a test program, or its listing of its
# tests) under Wine, the first argument.
#
# Wine now and then loses a new process while it starts, before any of the
# program runs: the test programs' own starts of the tools then answer
# ERROR_INTERNAL_ERROR, a listing of a program's tests under the build
# ended once with status 1 and nothing printed, and two test runs of one
# CI run ended at once with a failure and nothing printed. A test program
# prints its first line before any test runs, so a run that fails having
# printed nothing at all ran nothing: it is made again, up to three times.
# A run that printed anything is passed through as it is, and so is its
# status.
wine="$1"
shift
export WINEDEBUG=-all
out="$(mktemp)"
err="$(mktemp)"
child=
trap 'rm -f "$out" "$err"' EXIT
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 143' TERM INT HUP
status=0
for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err" &
  child=$!
  wait "$child"
  status=$?
  child=
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  echo "run-under-wine: $1 ended with status $status and printed nothing (try $attempt of 3)" >&2
done
exit "$status"
