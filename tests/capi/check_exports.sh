#!/bin/sh
# Fails when the shared library exports a symbol outside the C interface:
# every defined dynamic symbol must start with yk_, apart from the version
# node YKDEC_1 itself.
set -eu
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | sed 's/@.*//')
[ -n "$symbols" ] || { echo "no exported symbols in $lib" >&2; exit 1; }
stray=$(printf '%s\n' "$symbols" | grep -v -e '^yk_' -e '^YKDEC_1$' || true)
if [ -n "$stray" ]; then
  echo "exported outside yk_:" >&2
  printf '%s\n' "$stray" >&2
  exit 1
fi
printf '%s\n' "$symbols" | grep -q '^yk_open_path$' || { echo "yk_open_path not exported" >&2; exit 1; }
