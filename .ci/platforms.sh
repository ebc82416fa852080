#!/usr/bin/env bash
# The unit and end-to-end tests on other CPUs, word sizes and compilers:
#   s390x    big-endian, 64-bit; cross-built, run under qemu-user
#   aarch64  little-endian Arm, 64-bit; cross-built, run under qemu-user
#   i386     32-bit x86, where size_t has 32 bits; cross-built, run natively
#   clang    the debug test build compiled by clang, -Werror like every preset, with the
#            portable RCM tree-bit form instead of the x86-64 assembly (not in CI's default
#            list: CI's asan tree is clang-built, and the other CPUs run the portable form)
# Each is a workflow preset (CMakePresets.json). The cross builds compile GoogleTest for
# their CPU from the sources of the host's GoogleTest package.
#   YKDEC_PLATFORMS   the presets to run, space-separated (default: all of the above)
set -euo pipefail
cd "$(dirname "$0")/.."

platforms=${YKDEC_PLATFORMS:-"s390x aarch64 i386"}

# Debian's g++-multilib (the usual gcc -m32) conflicts with its cross compilers, so the
# 32-bit build uses the i686 cross compiler, which is the same compiler aimed at i386.
need_pkgs=()
command -v s390x-linux-gnu-g++ >/dev/null || need_pkgs+=(g++-s390x-linux-gnu)
command -v aarch64-linux-gnu-g++ >/dev/null || need_pkgs+=(g++-aarch64-linux-gnu)
command -v i686-linux-gnu-g++ >/dev/null || need_pkgs+=(g++-i686-linux-gnu)
command -v qemu-s390x >/dev/null && command -v qemu-aarch64 >/dev/null || need_pkgs+=(qemu-user)
command -v clang++ >/dev/null || need_pkgs+=(clang)
[ -e /usr/src/googletest/CMakeLists.txt ] || need_pkgs+=(googletest)
if [ ${#need_pkgs[@]} -gt 0 ]; then
  printf 'installing %s\n' "${need_pkgs[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need_pkgs[@]}"
fi

for preset in $platforms; do
  printf '\n---- %s ----\n' "$preset"
  start=$SECONDS
  # The build's log is shown only when it fails: every warning is an error, and the
  # statically linked cross programs draw a linker note about glibc's name lookup
  # (which GoogleTest links and no test uses) at every link.
  log="build/$preset-build.log"
  mkdir -p build
  if ! { cmake --preset "$preset" --fresh && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  built=$SECONDS
  ctest --preset "$preset"
  printf -- '---- %s: %d s (build %d s, tests %d s)\n' "$preset" $((SECONDS - start)) \
    $((built - start)) $((SECONDS - built))
done
