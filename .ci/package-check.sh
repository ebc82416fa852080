#!/usr/bin/env bash
# Packaging check: builds a release tree of its own, installs it into a
# temporary prefix (and into a DESTDIR staging tree), checks that every
# installed header compiles on its own, builds the consumer project in
# tests/consumer against the installed CMake package and against ykdec.pc,
# runs it and the README's library example on archives made by yk create,
# lints the man pages, makes the Debian packages with CPack, checks them with
# lintian (no error, no warning), unpacks them with dpkg-deb and runs the
# packaged YkDec and the consumer against the unpacked ykdec-dev. Any failure
# ends the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# YKDEC_PACKAGE_BUILD_DIR: a release tree configured with the prefix /usr to reuse (CI
# passes its release tree); by default the script configures one of its own.
build=${YKDEC_PACKAGE_BUILD_DIR:-"$root/build/package-check"}
build=$(realpath -m "$build")
work=$(mktemp -d "${TMPDIR:-/tmp}/ykdec-package-check.XXXXXX")
# YKDEC_PACKAGE_CHECK_KEEP=1 keeps the temporary folder for a look inside.
if [ "${YKDEC_PACKAGE_CHECK_KEEP:-0}" = 1 ]; then
  trap 'printf "package-check: kept %s\n" "$work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi

say() { printf -- '-- %s\n' "$*"; }
fail() { printf 'package-check: %s\n' "$*" >&2; exit 1; }

if ! command -v lintian >/dev/null; then
  say "installing lintian"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq lintian >/dev/null
fi

say "configure and build (release, no tests, as the package preset) in $build"
# Prefix /usr, as for the packages: the library folder is then the system's
# (lib/<multiarch> on Debian), read back from the cache for the paths below.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DYKDEC_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
        -DYKDEC_BUILD_TESTS=OFF -DYKDEC_BUILD_BENCH=OFF -DYKDEC_BUILD_FUZZ=OFF >/dev/null
fi
grep -q '^CMAKE_INSTALL_PREFIX:PATH=/usr$' "$build/CMakeCache.txt" \
  || fail "$build is not configured with the prefix /usr"
cmake --build "$build" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the cache"

prefix="$work/prefix"
say "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for path in bin/YkDec bin/yk share/man/man1/YkDec.1.gz share/man/man1/yk.1.gz \
            share/doc/ykdec/copyright share/doc/ykdec/changelog.gz \
            share/doc/ykdec-dev/copyright share/doc/ykdec-dev/changelog.gz \
            "$libdir/libykdec.a" "$libdir/cmake/YkDec/YkDecConfig.cmake" \
            "$libdir/cmake/YkDec/YkDecConfigVersion.cmake" "$libdir/cmake/YkDec/YkDecTargets.cmake" \
            "$libdir/pkgconfig/ykdec.pc" "$libdir/pkgconfig/ykdec-static.pc" \
            include/ykdec/archive/archive_open.h include/ykdec.h include/ykdec.hpp \
            "$libdir/libykdec.so" "$libdir/libykdec.so.1" share/man/man3/ykdec.3.gz \
            share/doc/libykdec1/copyright; do
  [ -e "$prefix/$path" ] || fail "not installed: $path"
done
# One folder goes on a consumer's include path: ykdec.h, ykdec.hpp and ykdec/ at its top,
# and no header under a bare io/, crc/ or archive/ name.
top=$(cd "$prefix/include" && ls -A | LC_ALL=C sort | tr '\n' ' ')
[ "$top" = "ykdec ykdec.h ykdec.hpp " ] || fail "include/ holds more than ykdec.h, ykdec.hpp and ykdec/: $top"
! grep -rqE '#include "(io|crc|archive|extract|meta|parallel|restore)/' "$prefix/include/ykdec" \
  || fail "an installed header includes a library folder without the ykdec/ prefix"
# Internal headers stay inside: only the listed public ones are installed.
for path in main codec/rcm_decoder.h archive/streams_info_reader.h archive/files_info_reader.h; do
  [ ! -e "$prefix/include/ykdec/$path" ] || fail "internal header installed: include/ykdec/$path"
done

say "the shared library: soname libykdec.so.1, only yk_ symbols exported"
soname=$(objdump -p "$prefix/$libdir/libykdec.so.1" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libykdec.so.1 ] || fail "soname is '$soname', not libykdec.so.1"
sh tests/capi/check_exports.sh "$prefix/$libdir/libykdec.so.1" || fail "libykdec.so.1 exports symbols outside yk_"

say "DESTDIR staging install"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$work/stage/usr/bin/YkDec" ] || fail "DESTDIR install lacks usr/bin/YkDec"
[ -e "$work/stage/usr/$libdir/cmake/YkDec/YkDecConfig.cmake" ] || fail "DESTDIR install lacks the CMake package"

# The README promises that the headers need no more than C++17.
say "every installed header compiles on its own as C++17"
cxx=${CXX:-c++}
while IFS= read -r header; do
  printf '#include <ykdec/%s>\n' "$header" \
    | "$cxx" -std=c++17 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" \
             -x c++ - \
    || fail "installed header is not self-contained: $header"
done < <(cd "$prefix/include/ykdec" && find . -name '*.h' -printf '%P\n' | sort)

say "ykdec.h alone as C99 and C++20, ykdec.hpp alone as C++20, without warnings"
cc=${CC:-cc}
printf '#include <ykdec.h>\n' | "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only \
  -I"$prefix/include" -x c - || fail "ykdec.h is not clean C99"
for header in ykdec.h ykdec.hpp; do
  printf '#include <%s>\n' "$header" | "$cxx" -std=c++20 -pedantic -Wall -Wextra -Werror -fsyntax-only \
    -I"$prefix/include" -x c++ - || fail "$header is not clean C++20"
done

say "sample archives made by yk create"
if [ -d examples/files ] && [ -n "$(ls -A examples/files)" ]; then
  input="$root/examples/files"
else
  input="$work/input"
  mkdir -p "$input/docs/sub"
  printf 'hello, archive\n' > "$input/hello.txt"
  : > "$input/empty.txt"
  for i in $(seq 1 2000); do printf 'line %d of a repetitive text\n' "$i"; done > "$input/docs/text.txt"
  head -c 50000 /dev/urandom > "$input/docs/sub/noise.bin"
fi
archive="$work/sample.yk"
archive2="$work/sample-copy.yk"
shopt -s dotglob nullglob
top=()
for entry in "$input"/*; do top+=("$(basename "$entry")"); done
shopt -u dotglob nullglob
(cd "$input" && "$prefix/bin/yk" create -q "$archive" "${top[@]}") >/dev/null
(cd "$input" && "$prefix/bin/yk" create -q --method=copy --block-per-file --packed-header \
                 "$archive2" "${top[@]}") >/dev/null

# What the consumer must print: "<size> <name>" per file, "0 <name>/" per
# directory, in any order.
(cd "$input" && find . -mindepth 1 \( -type f -printf '%s %P\n' \) -o \( -type d -printf '0 %P/\n' \)) \
  | LC_ALL=C sort > "$work/expected.txt"

# Builds tests/consumer against the CMake package under $1 into $2 and checks
# its listing of both archives.
check_consumer() {
  local package_prefix=$1 dir=$2
  cmake -S tests/consumer -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$package_prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  cmake --build "$dir" >/dev/null
  local a
  for a in "$archive" "$archive2"; do
    "$dir/ykdec_consumer" "$a" | LC_ALL=C sort > "$dir/listing.txt"
    diff -u "$work/expected.txt" "$dir/listing.txt" || fail "consumer listing of $a differs"
  done
}

say "consumer project against the installed CMake package"
check_consumer "$prefix" "$work/consumer"
"$work/consumer/ykdec_consumer" "$work/missing.yk" >/dev/null && fail "consumer accepted a missing archive"

if command -v pkg-config >/dev/null; then
  say "consumer source against ykdec.pc"
  read -r -a pc_flags <<< "$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs ykdec-static)"
  "$cxx" -std=c++17 -Wall -Wextra -Werror tests/consumer/main.cpp "${pc_flags[@]}" -o "$work/pc-consumer"
  "$work/pc-consumer" "$archive" | LC_ALL=C sort | diff -u "$work/expected.txt" - \
    || fail "pkg-config consumer listing differs"
else
  say "pkg-config is not installed: ykdec.pc is not checked"
  pc_flags=(-I"$prefix/include" "$prefix/$libdir/libykdec.a" -pthread)
fi

say "the README's library example against the installed package"
awk '/^## Use as a library/ { section = 1 } section && /^```cpp/ { code = 1; next }
     code && /^```/ { exit } code' README.md > "$work/readme_example.cpp"
[ -s "$work/readme_example.cpp" ] || fail "README.md has no C++ example under \"Use as a library\""
"$cxx" -std=c++17 -Wall -Wextra -Werror "$work/readme_example.cpp" "${pc_flags[@]}" -o "$work/readme-example"
"$work/readme-example" "$archive" > "$work/readme-example.txt" || fail "README example failed on $archive"
[ "$(wc -l < "$work/readme-example.txt")" = "$(wc -l < "$work/expected.txt")" ] \
  || fail "README example listed another number of entries"

say "the C99 consumer against ykdec.pc and against the CMake package"
if command -v pkg-config >/dev/null; then
  read -r -a c_flags <<< "$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs ykdec)"
else
  c_flags=(-I"$prefix/include" -L"$prefix/$libdir" -lykdec)
fi
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror tests/capi/c_consumer.c "${c_flags[@]}" -o "$work/c-consumer"
LD_LIBRARY_PATH="$prefix/$libdir" sh tests/capi/c_consumer_check.sh "$work/c-consumer" "$prefix/bin" \
  "$work/c-check" || fail "the C consumer (pkg-config) disagrees with YkDec"
cmake -S tests/capi/consumer -B "$work/c-consumer-cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work/c-consumer-cmake" >/dev/null
sh tests/capi/c_consumer_check.sh "$work/c-consumer-cmake/ykdec_c_consumer" "$prefix/bin" "$work/c-check2" \
  || fail "the C consumer (CMake package) disagrees with YkDec"

say "the README's C and C++ examples of the C interface against ykdec.pc"
for lang in c c++; do
  awk -v fence="\`\`\`$lang" '/^## Use as a library/ { section = 1 }
       section && $0 == fence { code = 1; next } code && /^```/ { exit } code' README.md > "$work/readme-capi.$lang"
  [ -s "$work/readme-capi.$lang" ] || fail "README.md has no $lang example under \"Use as a library\""
done
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -x c "$work/readme-capi.c" "${c_flags[@]}" -o "$work/readme-capi-c"
"$cxx" -std=c++20 -pedantic -Wall -Wextra -Werror -x c++ "$work/readme-capi.c++" "${c_flags[@]}" \
  -o "$work/readme-capi-cxx"
for program in readme-capi-c readme-capi-cxx; do
  # The examples extract the archive into the current folder: a fresh one each,
  # so that nothing lands in the source tree and a second run finds no files.
  mkdir "$work/$program-out"
  (cd "$work/$program-out" && LD_LIBRARY_PATH="$prefix/$libdir" "$work/$program" "$archive") \
    > "$work/$program.txt" || fail "README example $program failed on $archive"
  LD_LIBRARY_PATH="$prefix/$libdir" "$work/c-consumer" l "$archive" | diff -u - "$work/$program.txt" \
    || fail "README example $program lists otherwise than the C consumer"
done

say "the Python module: pip install ./python offline, then a listing through the installed copy"
py=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -m pip --version >/dev/null 2>&1; then
    py=$candidate
    break
  fi
done
[ -n "$py" ] || fail "no python3 with pip"
# From a copy, so that the build's leftovers stay out of the source tree.
cp -r python "$work/python-src"
"$py" -m pip install --no-build-isolation --no-index --quiet --target "$work/py" "$work/python-src" \
  || fail "pip install ./python failed"
for a in "$archive" "$archive2"; do
  PYTHONPATH="$work/py" YKDEC_LIBRARY="$prefix/$libdir/libykdec.so.1" "$py" -c '
import sys, ykdec
assert ykdec.__file__.startswith(sys.argv[2]), ykdec.__file__
with ykdec.open(sys.argv[1]) as archive:
    for e in archive:
        print(f"{e.size:10d}  {e.name}")
' "$a" "$work/py" > "$work/py-listing.txt" || fail "the installed Python module failed on $a"
  LD_LIBRARY_PATH="$prefix/$libdir" "$work/c-consumer" l "$a" | diff -u - "$work/py-listing.txt" \
    || fail "the installed Python module lists $a otherwise than the C consumer"
done

say "man pages pass groff -man -ww without warnings"
for page in man/YkDec.1 man/yk.1 man/ykdec.3; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 | grep -c . || true)
  [ "$warnings" = 0 ] || { groff -man -Tutf8 -ww -z "$page"; fail "$page: $warnings warning lines"; }
done

say "Debian packages"
debs="$work/debs"
(cd "$build" && cpack -G DEB -B "$debs" >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
for package in ykdec libykdec1 ykdec-dev python3-ykdec; do
  # The Python module is the same on every architecture.
  package_arch=$arch
  [ "$package" != python3-ykdec ] || package_arch=all
  deb="$debs/${package}_${version}_${package_arch}.deb"
  [ -f "$deb" ] || fail "missing package $deb (made: $(find "$debs" -name '*.deb' -printf '%f '))"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb: wrong Package field"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: wrong Version field"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$package_arch" ] || fail "$deb: wrong Architecture field"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$deb: no Maintainer field"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 2 ] || fail "$deb: no long description"
  # Info-level tags (unstripped .comment sections, hardening flags that the
  # build does not add) are not reported; errors and warnings fail.
  lintian --fail-on error,warning "$deb" 2>/dev/null || { lintian "$deb" 2>/dev/null; fail "$deb: lintian reports errors or warnings"; }
  dpkg-deb -x "$deb" "$work/root-$package"
  doc="$work/root-$package/usr/share/doc/$package"
  head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "$package: copyright file is not in the machine-readable format"
  grep -q '^ Permission is hereby granted' "$doc/copyright" || fail "$package: copyright file lacks the licence"
  zcat "$doc/changelog.gz" | head -n 1 | grep -q "^ykdec ($version) " || fail "$package: changelog does not start with $version"
done
[ "$(dpkg-deb -f "$debs/ykdec_${version}_${arch}.deb" Section)" = utils ] || fail "ykdec: wrong Section"
[ "$(dpkg-deb -f "$debs/ykdec-dev_${version}_${arch}.deb" Section)" = libdevel ] || fail "ykdec-dev: wrong Section"
for path in usr/bin/YkDec usr/bin/yk usr/share/man/man1/YkDec.1.gz usr/share/man/man1/yk.1.gz; do
  [ -e "$work/root-ykdec/$path" ] || fail "ykdec package lacks $path"
done
[ -z "$(find "$work/root-ykdec" -name '*.a' -o -name '*.h')" ] || fail "ykdec package carries development files"
[ -z "$(find "$work/root-ykdec-dev" -path '*/bin/*')" ] || fail "ykdec-dev package carries programs"
[ "$(dpkg-deb -f "$debs/libykdec1_${version}_${arch}.deb" Section)" = libs ] || fail "libykdec1: wrong Section"
dpkg-deb -f "$debs/ykdec-dev_${version}_${arch}.deb" Depends | grep -q "libykdec1 (= $version)" \
  || fail "ykdec-dev does not depend on libykdec1 (= $version)"
# The ABI of a soname only grows: programs built against this release accept any later one.
shlibs=$(dpkg-deb --ctrl-tarfile "$debs/libykdec1_${version}_${arch}.deb" | tar -xO ./shlibs)
[ "$shlibs" = "libykdec 1 libykdec1 (>= $version)" ] \
  || fail "libykdec1: shlibs is '$shlibs', not 'libykdec 1 libykdec1 (>= $version)'"
[ "$(find "$work/root-libykdec1/usr/$libdir" -name 'libykdec*' -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
  "libykdec.so.1 libykdec.so.$version " ] \
  || fail "libykdec1 holds other libraries than libykdec.so.1: $(cd "$work/root-libykdec1" && find . ! -type d)"
[ -L "$work/root-ykdec-dev/usr/$libdir/libykdec.so" ] || fail "ykdec-dev lacks the link libykdec.so"
[ -e "$work/root-ykdec-dev/usr/include/ykdec.h" ] || fail "ykdec-dev lacks ykdec.h"
[ "$(dpkg-deb -f "$debs/python3-ykdec_${version}_all.deb" Section)" = python ] || fail "python3-ykdec: wrong Section"
dpkg-deb -f "$debs/python3-ykdec_${version}_all.deb" Depends | grep -q "libykdec1 (>= $version)" \
  || fail "python3-ykdec does not depend on libykdec1 (>= $version)"
[ -z "$(find "$work/root-python3-ykdec" -name '__pycache__' -o -name '*.pyc')" ] \
  || fail "python3-ykdec carries byte-compiled files"
# A development install is both packages in one tree.
for package in libykdec1 ykdec-dev; do
  dpkg-deb -x "$debs/${package}_${version}_${arch}.deb" "$work/root-dev"
done

say "packaged YkDec on the sample archives"
packaged="$work/root-ykdec/usr/bin/YkDec"
for a in "$archive" "$archive2"; do
  for command in l t; do
    out=$("$packaged" "$command" "$a") || { printf '%s\n' "$out"; fail "packaged YkDec $command $a failed"; }
    [ "$(printf '%s\n' "$out" | tail -n 1)" = "Everything is Ok" ] || { printf '%s\n' "$out"; fail "packaged YkDec $command $a: no final Everything is Ok"; }
  done
done
mkdir "$work/extract"
(cd "$work/extract" && "$packaged" e "$archive" >/dev/null) || fail "packaged YkDec e failed"
# Extraction drops the folders, so every file is compared with the input
# file of its last name component when that component is unique.
while IFS= read -r file; do
  name=$(basename "$file")
  [ "$(find "$input" -type f -name "$name" | wc -l)" = 1 ] || continue
  cmp -s "$file" "$work/extract/$name" || fail "packaged YkDec e: $name differs from its input"
done < <(find "$input" -type f)
[ "$(find "$work/extract" -type f | wc -l)" -gt 0 ] || fail "packaged YkDec e wrote nothing"

say "packaged Python module against the unpacked libykdec1"
for a in "$archive" "$archive2"; do
  PYTHONPATH="$work/root-python3-ykdec/usr/lib/python3/dist-packages" \
    YKDEC_LIBRARY="$work/root-libykdec1/usr/$libdir/libykdec.so.1" PYTHONDONTWRITEBYTECODE=1 "$py" -c '
import importlib.metadata, sys, ykdec
assert ykdec.__file__.startswith(sys.argv[2]), ykdec.__file__
assert importlib.metadata.version("ykdec") == ykdec.__version__ == sys.argv[3], ykdec.__version__
with ykdec.open(sys.argv[1]) as archive:
    assert archive.test() == [], "damaged entries"
    for e in archive:
        print(f"{e.size:10d}  {e.name}")
' "$a" "$work/root-python3-ykdec" "$version" > "$work/py-deb-listing.txt" || fail "the packaged Python module failed on $a"
  LD_LIBRARY_PATH="$prefix/$libdir" "$work/c-consumer" l "$a" | diff -u - "$work/py-deb-listing.txt" \
    || fail "the packaged Python module lists $a otherwise than the C consumer"
done

say "consumer project against the unpacked ykdec-dev"
check_consumer "$work/root-dev/usr" "$work/consumer-deb"
say "C99 consumer against the unpacked libykdec1 and ykdec-dev"
cmake -S tests/capi/consumer -B "$work/c-consumer-deb" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$work/root-dev/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work/c-consumer-deb" >/dev/null
sh tests/capi/c_consumer_check.sh "$work/c-consumer-deb/ykdec_c_consumer" "$work/root-ykdec/usr/bin" \
  "$work/c-check-deb" || fail "the C consumer (packages) disagrees with YkDec"

say "package check passed: $(find "$debs" -maxdepth 1 -name '*.deb' -printf '%f ' | sed 's/ $//')"
