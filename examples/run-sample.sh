#!/usr/bin/env bash
# Builds the release preset, packs examples/files into build/release/sample.yk
# with yk create, then lists and tests the archive with YkDec.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release
cmake --build --preset release

bin="$PWD/build/release/bin"
archive="$PWD/build/release/sample.yk"
rm -f "$archive"
# Run from inside examples/files so that the stored names are relative to it
# (hello.txt, notes/todo.md, ...).
(cd examples/files && "$bin/yk" create -q "$archive" *)

"$bin/YkDec" l "$archive"
"$bin/YkDec" t "$archive"
