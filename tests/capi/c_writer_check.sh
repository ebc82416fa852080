#!/bin/sh
# Writes a small tree and entries of every other kind through the C writer, once
# per way of opening it: YkDec tests each archive, and yk extract restores the
# tree, the bytes, the permissions, the time, the links and the hard link
# exactly. The tree alone gives the very archive that yk create writes of it.
#   c_writer_check.sh WRITER BIN_DIR WORK_DIR
# BIN_DIR holds yk and YkDec.
set -eu
writer=$1 bin=$2 work=$3
. "$(dirname "$0")/small_tree.sh"
make_small_tree "$work" 200000
chmod 0600 "$work/in/docs/text.txt"
ln -s ../hello.txt "$work/in/docs/hello-link"
ln "$work/in/docs/text.txt" "$work/in/docs/sub/text-again.txt"
touch -d '2001-02-03 04:05:06' "$work/in/docs/sub/noise.bin"
"$writer" pattern "$work/stream.expected"

for how in path fd callbacks; do
  archive="$work/$how.yk"
  "$writer" "$how" "$archive" "$work/in"
  "$bin/YkDec" t "$archive" > /dev/null
  mkdir "$work/out-$how"
  "$bin/yk" extract -p -C "$work/out-$how" "$archive"
  out="$work/out-$how"
  diff -r "$work/in" "$out/tree"
  [ "$(stat -c %a "$out/tree/docs/text.txt")" = 600 ]
  [ "$(stat -c %Y "$out/tree/docs/sub/noise.bin")" = "$(stat -c %Y "$work/in/docs/sub/noise.bin")" ]
  [ "$(readlink "$out/tree/docs/hello-link")" = ../hello.txt ]
  cmp "$work/in/hello.txt" "$out/tree-hello.txt"
  printf 'bytes from a buffer\n' | cmp - "$out/buffer.txt"
  [ "$(stat -c %a "$out/buffer.txt")" = 640 ]
  [ "$(stat -c %Y "$out/buffer.txt")" = 1000000000 ]
  [ "$(stat -c %a "$out/made-dir")" = 750 ]
  [ "$(readlink "$out/link")" = tree/hello.txt ]
  [ "$(stat -c %i "$out/tree/docs/text.txt")" = "$(stat -c %i "$out/tree/docs/sub/text-again.txt")" ]
  if ! cmp -s "$work/stream.expected" "$out/stream.bin"; then
    echo "stream.bin differs from the pattern" >&2
    exit 1
  fi
done
cmp "$work/path.yk" "$work/fd.yk"
"$writer" tree "$work/tree.yk" "$work/in"
(cd "$work" && "$bin/yk" create -q -T1 created.yk in)
cmp "$work/created.yk" "$work/tree.yk"
ls -A "$work" | grep -q '^\.yk-' && { echo "a temporary file was left" >&2; exit 1; }
echo "C writer: every way of adding and of opening gives an archive that restores exactly"
