# bench/helpers.sh: integer arithmetic and timing helpers of the bench scripts, sourced by
# bench/tree_create, bench/stream_create and bench/big_file (the same as bench/run's own).
# The script sets PEAK to a peak_rss program before it calls run_timed.
# shellcheck shell=bash disable=SC2034

# fdiv NUM DEN DECIMALS: NUM / DEN rounded to DECIMALS places.
fdiv() {
  local n=$1 d=$2 p=${3:-2} m=1 i q
  ((d == 0)) && { echo "-"; return; }
  for ((i = 0; i < p; i++)); do m=$((m * 10)); done
  q=$(((n * m * 2 + d) / (2 * d)))
  if ((p == 0)); then echo "$q"; else printf '%d.%0*d' $((q / m)) "$p" $((q % m)); fi
}
# Megabytes (10^6) per second from bytes and nanoseconds.
mbps() { fdiv $(($1 * 1000)) "$2" 1; }
# Seconds from nanoseconds.
secs() { fdiv "$1" 1000000000 2; }
mib_of_kib() { fdiv "$1" 1024 1; }
mib_of_bytes() { fdiv "$1" 1048576 1; }
# pct_more A B: how much larger A is than B, in percent (2 places; negative when smaller).
pct_more() {
  local diff=$(($1 - $2))
  if ((diff < 0)); then echo "-$(fdiv $((-diff * 100)) "$2" 2)"; else fdiv $((diff * 100)) "$2" 2; fi
}
# median VALUES...: the middle value (the lower one of an even count).
median() {
  local n=$#
  printf '%s\n' "$@" | sort -n | sed -n "$(((n + 1) / 2))p"
}
max_of() {
  local m=0 v
  for v in "$@"; do ((v > m)) && m=$v; done
  echo "$m"
}
size_of() { stat -c %s "$1"; }

# run_timed REPORT CMD...: runs CMD under peak_rss; sets WALL, CPU (user plus system,
# nanoseconds), RSS (KiB), STATUS.
run_timed() {
  local report=$1 kv
  shift
  STATUS=0
  "$PEAK" "$report" "$@" || STATUS=$?
  WALL=0 RSS=0 CPU=0
  for kv in $(<"$report"); do
    case $kv in
      wall_ns=*) WALL=${kv#*=} ;;
      user_ns=* | sys_ns=*) CPU=$((CPU + ${kv#*=})) ;;
      maxrss_kib=*) RSS=${kv#*=} ;;
    esac
  done
}
