#!/usr/bin/env bash
# Fuzz smoke check: builds the libFuzzer targets (the fuzz preset), writes the writer-made seed
# corpora and runs every target for a short while (two at a time). Any crash, sanitizer
# report, leak, time-out or out-of-memory report fails the check; its reproducer is left
# in the artifacts directory.
#   YKDEC_FUZZ_BUILD_DIR  build directory (default build/fuzz)
#   YKDEC_FUZZ_SECONDS    seconds per target (default 60)
#   YKDEC_FUZZ_PARALLEL   targets run at once (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${YKDEC_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${YKDEC_FUZZ_SECONDS:-60}
parallel=${YKDEC_FUZZ_PARALLEL:-2}
# fuzz/targets.txt: one target and its seed set a line.
targets=()
declare -A seed_set
while read -r target set; do
  targets+=("$target")
  seed_set[$target]=$set
done < <(grep -E '^[a-z]' fuzz/targets.txt)

# A tree that is already configured is reused (CI passes its asan tree, which is built by
# clang with the fuzz targets); otherwise the fuzz preset makes one.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset fuzz -B "$build" >/dev/null
fi
cmake --build "$build" --target make_seeds "${targets[@]/#/fuzz_}"

work="$build/fuzz-smoke"
rm -rf "$work"
mkdir -p "$work/artifacts"
"$build/bin/make_seeds" "$work/seeds"

run_target() {
  local t=$1 seeds=${seed_set[$1]}
  mkdir -p "$work/corpus/$t"
  # The first directory collects new inputs; the seeds stay as written.
  "$build/bin/fuzz_$t" "$work/corpus/$t" "$work/seeds/$seeds" \
    -dict=fuzz/yk.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/artifacts/$t-" \
    >"$work/$t.log" 2>&1
}

status=0
for ((i = 0; i < ${#targets[@]}; i += parallel)); do
  pids=()
  for t in "${targets[@]:i:parallel}"; do
    run_target "$t" &
    pids+=("$!:$t")
  done
  for entry in "${pids[@]}"; do
    pid=${entry%%:*}
    t=${entry#*:}
    if wait "$pid"; then
      echo "fuzz_$t: ok, $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$t.log" | awk '{print $2}') executions"
    else
      echo "fuzz_$t: FAILED, see $work/$t.log"
      tail -n 40 "$work/$t.log"
      status=1
    fi
  done
done
ls "$work/artifacts"
exit $status
