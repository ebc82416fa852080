#!/bin/sh
# Runs the C consumer against the archives that yk create makes of a small tree:
# its listing equals the entry lines of `YkDec l`, its test passes, and what
# it extracts equals the tree byte for byte.
#   c_consumer_check.sh CONSUMER BIN_DIR WORK_DIR
# BIN_DIR holds yk and YkDec.
set -eu
consumer=$1 bin=$2 work=$3
. "$(dirname "$0")/small_tree.sh"
make_small_tree "$work" 40000

n=0
for options in "" "--method=copy --block-per-file --packed-header"; do
  n=$((n + 1))
  archive="$work/a$n.yk"
  # shellcheck disable=SC2086
  (cd "$work/in" && "$bin/yk" create -q $options "$archive" docs empty-dir empty.txt hello.txt) >/dev/null
  "$bin/YkDec" l "$archive" | sed '1,2d' | sed '$d' | sed '$d' > "$work/expected$n.txt"
  "$consumer" l "$archive" > "$work/listing$n.txt"
  diff -u "$work/expected$n.txt" "$work/listing$n.txt"
  "$consumer" t "$archive"
  mkdir "$work/out$n"
  "$consumer" x "$archive" "$work/out$n"
  diff -r "$work/in" "$work/out$n"
  mkdir "$work/tree$n"
  "$consumer" T "$archive" "$work/tree$n"
  diff -r "$work/in" "$work/tree$n"
done
echo "C consumer: listings, tests and extraction agree"
