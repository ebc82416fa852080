#!/bin/sh
# Installs the Python package offline into a fresh venv, from the source
# folder and from the sdist that its build backend makes, and imports it
# there against the given shared library.
#   check_install.sh PYTHON WORK_DIR LIBRARY
# Exits 77 (skipped) when PYTHON cannot make a venv with pip.
set -eu
py=$1 work=$2 lib=$3
src=$(cd "$(dirname "$0")/.." && pwd)
unset PYTHONPATH PIP_INDEX_URL PIP_EXTRA_INDEX_URL PIP_FIND_LINKS
rm -rf "$work"
mkdir -p "$work"
if ! "$py" -m venv "$work/venv" > "$work/venv.log" 2>&1; then
  cat "$work/venv.log"
  echo "$py makes no venv with pip: skipped"
  exit 77
fi
pip() { "$work/venv/bin/python" -m pip --disable-pip-version-check --no-cache-dir "$@"; }

# A copy, so that nothing of the build lands in the source tree.
mkdir "$work/src"
(cd "$src" && tar cf - --exclude=__pycache__ pyproject.toml README.md build_backend ykdec) \
  | (cd "$work/src" && tar xf -)

check() {
  (cd "$work" && YKDEC_LIBRARY=$lib "$work/venv/bin/python" -c '
import importlib.metadata, sys, ykdec
assert ykdec.__file__.startswith(sys.prefix), ykdec.__file__
assert importlib.metadata.version("ykdec") == ykdec.__version__, importlib.metadata.version("ykdec")
assert ykdec.library_version() == ykdec.__version__, ykdec.library_version()
print("installed", ykdec.__version__, "at", ykdec.__file__)
')
}

pip install --no-index --quiet "$work/src"
check
sdist=$(cd "$work/src" && "$work/venv/bin/python" -c '
import sys
sys.path.insert(0, "build_backend")
import ykdec_backend
print(ykdec_backend.build_sdist(sys.argv[1]))' "$work")
pip install --no-index --quiet --force-reinstall "$work/$sdist"
check
