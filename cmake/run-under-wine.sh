#!/bin/sh
# Runs a Windows program of the build (a test program, or its listing of its
# tests) under Wine, the first argument.
#
# Wine now and then loses a new process while it starts, before any of the
# program runs: the test programs' own starts of the tools then answer
# ERROR_INTERNAL_ERROR, and a listing of a program's tests under the build
# ended once with status 1 and nothing printed. A listing only reads, so
# one that ends so is made again; one that printed anything, and every
# test run, is passed through as it is.
wine="$1"
shift
export WINEDEBUG=-all
case " $* " in
*" --gtest_list_tests"*) ;;
*) exec "$wine" "$@" ;;
esac
status=0
for attempt in 1 2 3; do
  if listing="$("$wine" "$@")"; then
    printf '%s\n' "$listing"
    exit 0
  else
    status=$?
  fi
  if [ -n "$listing" ]; then
    printf '%s\n' "$listing"
    exit "$status"
  fi
  echo "run-under-wine: the listing ended with status $status and printed nothing (try $attempt of 3)" >&2
done
exit "$status"
