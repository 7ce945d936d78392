#!/bin/sh
# count_instructions: the user-space instructions of one full renumber pass
# and one full convert pass over make_sample's 32767 records, every thread,
# as valgrind's callgrind counts them: the same figure on every run of the
# same build, whatever else the machine is doing.
#
#   count_instructions.sh MAKE_SAMPLE RENUMBER CONVERT
set -eu
make_sample=$1
renumber=$2
convert=$3
command -v valgrind >/dev/null || { echo "count_instructions: no valgrind" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
count() {
  label=$1
  shift
  (cd "$scratch" && "$make_sample" "$@" >/dev/null)
  (cd "$scratch" && valgrind --tool=callgrind --separate-threads=no \
     --callgrind-out-file="$scratch/out" "$program" >/dev/null 2>"$scratch/log")
  total=$(sed -n 's/^summary: *//p;s/^totals: *//p' "$scratch/out" | head -n 1)
  printf '%-9s %12s instructions\n' "$label" "$total"
}
program=$renumber count renumber 32767
program=$convert count convert 32767 --earlier
