# Sourced by the C interface's check scripts: a fresh WORK_DIR holding the small tree in/
# that they archive: a directory with a nested one, an empty directory, a short text,
# an empty file, a repetitive text that packs well and NOISE_BYTES of random bytes that
# do not.
#   make_small_tree WORK_DIR NOISE_BYTES
make_small_tree() {
  rm -rf "$1"
  mkdir -p "$1/in/docs/sub" "$1/in/empty-dir"
  printf 'hello, archive\n' > "$1/in/hello.txt"
  : > "$1/in/empty.txt"
  i=0
  while [ $i -lt 3000 ]; do printf 'line %d of a repetitive text\n' $i; i=$((i + 1)); done > "$1/in/docs/text.txt"
  head -c "$2" /dev/urandom > "$1/in/docs/sub/noise.bin"
}
