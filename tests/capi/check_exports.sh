#!/bin/sh
# Fails when the shared library exports a symbol outside the C interface:
# every defined dynamic symbol must start with yk_, apart from the version
# nodes YKDEC_1 and YKDEC_1.1 themselves.
set -eu
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | sed 's/@.*//')
[ -n "$symbols" ] || { echo "no exported symbols in $lib" >&2; exit 1; }
stray=$(printf '%s\n' "$symbols" | grep -v -e '^yk_' -e '^YKDEC_1$' -e '^YKDEC_1\.1$' || true)
if [ -n "$stray" ]; then
  echo "exported outside yk_:" >&2
  printf '%s\n' "$stray" >&2
  exit 1
fi
printf '%s\n' "$symbols" | grep -q '^yk_open_path$' || { echo "yk_open_path not exported" >&2; exit 1; }
nm -D --defined-only "$lib" | grep -q " yk_writer_finish@@YKDEC_1.1$" || { echo "yk_writer_finish not in YKDEC_1.1" >&2; exit 1; }
