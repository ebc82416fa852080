#!/usr/bin/env bash
# Memory check of the YkDec program under valgrind: l, t and e over writer-made archives
# that use every feature, and over damaged copies that must fail cleanly. Any valgrind
# error or leak fails the check, and so does an exit status other than the expected one.
#   YKDEC_VALGRIND_BUILD_DIR  build directory (default build/valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${YKDEC_VALGRIND_BUILD_DIR:-build/valgrind}
# A plain optimised build with debug information; make_seeds comes from the fuzz folder,
# which without clang builds only the seed writer and the replay programs. A tree that is
# already configured (CI passes its release tree, built with the fuzz folder) is reused.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYKDEC_BUILD_TESTS=OFF \
    -DYKDEC_BUILD_FUZZ=ON -DCMAKE_CXX_COMPILER=g++ -DYKDEC_WERROR=ON >/dev/null
fi
cmake --build "$build" --target YkDec yk make_seeds

ykdec=$(realpath "$build/bin/YkDec")
work=$(realpath -m "$build/valgrind-run")
rm -rf "$work"
mkdir -p "$work/archives" "$work/out"
"$build/bin/make_seeds" --archives "$work/archives"

# Damaged copies: a flipped byte in the header (CRC no longer matches), a cut-off file,
# and a flipped byte in the packed data of the first block (caught by the block CRC).
src="$work/archives/rcm_solid.yk"
size=$(stat -c %s "$src")
cp "$src" "$work/archives/damaged_header.yk.bad"
printf '\xff' | dd of="$work/archives/damaged_header.yk.bad" bs=1 seek=$((size - 3)) conv=notrunc status=none
head -c $((size / 2)) "$src" >"$work/archives/truncated.yk.bad"
cp "$work/archives/copy_solid.yk" "$work/archives/damaged_data.yk.bad"
printf '\x00' | dd of="$work/archives/damaged_data.yk.bad" bs=1 seek=40 conv=notrunc status=none

failures=0
check() {
  local expected=$1
  shift
  local log="$work/valgrind.log"
  local rc=0
  (cd "$work/out" && valgrind -q --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible "$ykdec" "$@") >"$work/stdout.log" 2>"$log" || rc=$?
  if [ "$rc" -ne "$expected" ] || [ -s "$log" ]; then
    echo "FAIL (status $rc, expected $expected): YkDec $*"
    cat "$log"
    tail -n 5 "$work/stdout.log"
    failures=$((failures + 1))
  else
    echo "ok: YkDec $* (status $rc)"
  fi
}

for archive in "$work"/archives/*.yk; do
  check 0 l "$archive"
  check 0 t "$archive"
  # Entries without a name have nothing to be created under: e refuses them.
  if [ "$(basename "$archive")" = no_crcs_no_names.yk ]; then
    check 1 e "$archive"
  else
    check 0 e "$archive"
  fi
done
for archive in "$work"/archives/*.bad; do
  for command in l t e; do
    # Damage in the header fails every command; damage in the data only t and e.
    if [ "$command" = l ] && [ "$(basename "$archive")" = damaged_data.yk.bad ]; then
      check 0 "$command" "$archive"
    else
      check 1 "$command" "$archive"
    fi
  done
done
check 0
check 1 t
check 1 t "$work/no-such-archive.yk"
check 1 x "$work/archives/rcm_solid.yk"

# yk create over the example tree, on one packing thread and on three, and with
# things to skip; its archives must then pass YkDec t.
yk=$(realpath "$build/bin/yk")
tree="$work/tree"
mkdir -p "$tree"
cp -r examples/files/. "$tree/"
ln -s no-such-target "$tree/dangling"
mkfifo "$tree/fifo"
# The FIFO is skipped (status 1), and under --dereference the dangling link too.
for run in "1|-T1" "1|-T3 --block-size=1K --packed-header" "1|-T2 --dereference"; do
  expected=${run%%|*}
  rc=0
  # shellcheck disable=SC2086
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    "$yk" create -q ${run#*|} "$work/yk.yk" "$tree" >/dev/null 2>"$work/valgrind.log" || rc=$?
  if [ "$rc" -ne "$expected" ] || grep -v '^yk: ' "$work/valgrind.log" | grep -q .; then
    echo "FAIL (status $rc, expected $expected): yk create ${run#*|}"
    cat "$work/valgrind.log"
    failures=$((failures + 1))
  else
    echo "ok: yk create ${run#*|} (status $rc)"
    check 0 t "$work/yk.yk"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "valgrind check: $failures failing runs"
  exit 1
fi
echo "valgrind check: all runs clean"
