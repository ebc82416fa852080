"""The build backend of the ykdec Python package, standard library only.

pyproject.toml names it with `backend-path`, so pip needs nothing from a
package index to build or install the package: `pip install ./python`
works offline, also in a fresh venv. It builds a pure-Python wheel
(py3-none-any) and an sdist, and an editable wheel for `pip install -e`.

The metadata comes from the [project] table of pyproject.toml; only the
plain `key = "string"` fields that this project uses are read, so no TOML
library is needed on Pythons older than 3.11."""

import base64
import csv
import hashlib
import io
import os
import re
import tarfile
import zipfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "ykdec"
# Fixed times keep the archives the same for the same sources.
_ZIP_TIME = (1980, 1, 1, 0, 0, 0)
_SDIST_FILES = ["pyproject.toml", "README.md", "build_backend/ykdec_backend.py"]


def _project():
    """The string fields of pyproject.toml's [project] table."""
    fields, in_project = {}, False
    with open(os.path.join(_ROOT, "pyproject.toml"), encoding="utf-8") as toml:
        for line in toml:
            line = line.strip()
            if line.startswith("["):
                in_project = line == "[project]"
            elif in_project:
                match = re.fullmatch(r'([A-Za-z0-9_-]+)\s*=\s*"([^"]*)"\s*(#.*)?', line)
                if match:
                    fields[match.group(1)] = match.group(2)
    for required in ("name", "version", "description"):
        if required not in fields:
            raise RuntimeError(f"pyproject.toml: [project] lacks {required}")
    return fields


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    if "license" in project:
        lines.append(f"License: {project['license']}")
    body = ""
    if "readme" in project:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(_ROOT, project["readme"]), encoding="utf-8") as readme:
            body = readme.read()
    return "\n".join(lines) + "\n\n" + body


def _dist_info_name(project):
    return f"{project['name']}-{project['version']}.dist-info"


def _dist_info_files(project):
    """The dist-info files but RECORD: name -> bytes."""
    wheel = ("Wheel-Version: 1.0\n"
             f"Generator: ykdec_backend {project['version']}\n"
             "Root-Is-Purelib: true\n"
             "Tag: py3-none-any\n")
    return {"METADATA": _metadata(project).encode(), "WHEEL": wheel.encode(),
            "top_level.txt": f"{_PACKAGE}\n".encode()}


def _package_files():
    """The package's modules, relative to the project's folder, sorted."""
    found = []
    for folder, subfolders, files in os.walk(os.path.join(_ROOT, _PACKAGE)):
        subfolders[:] = sorted(d for d in subfolders if d != "__pycache__")
        for name in sorted(files):
            if name.endswith(".py"):
                found.append(os.path.relpath(os.path.join(folder, name), _ROOT).replace(os.sep, "/"))
    return found


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


def _write_wheel(directory, project, contents):
    """Writes the wheel of `contents` (archive name -> bytes) and its
    dist-info, RECORD last; returns the wheel's file name."""
    dist_info = _dist_info_name(project)
    files = dict(contents)
    for name, data in _dist_info_files(project).items():
        files[f"{dist_info}/{name}"] = data
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, data in files.items():
        writer.writerow(_record_line(name, data))
    writer.writerow([f"{dist_info}/RECORD", "", ""])
    files[f"{dist_info}/RECORD"] = record.getvalue().encode()
    wheel_name = f"{project['name']}-{project['version']}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, _ZIP_TIME)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def _read(relative):
    with open(os.path.join(_ROOT, relative), "rb") as source:
        return source.read()


# PEP 517 and PEP 660 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project = _project()
    dist_info = _dist_info_name(project)
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    for name, data in _dist_info_files(project).items():
        with open(os.path.join(metadata_directory, dist_info, name), "wb") as out:
            out.write(data)
    return dist_info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    return _write_wheel(wheel_directory, project, {name: _read(name) for name in _package_files()})


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth file puts the source folder on sys.path: edits take effect at once.
    project = _project()
    return _write_wheel(wheel_directory, project, {f"__editable__.{_PACKAGE}.pth":
                                                   (_ROOT + "\n").encode()})


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{project['name']}-{project['version']}"
    sdist_name = f"{base}.tar.gz"
    entries = [(name, _read(name)) for name in _SDIST_FILES + _package_files()]
    entries.append(("PKG-INFO", _metadata(project).encode()))
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz",
                      format=tarfile.PAX_FORMAT) as sdist:
        for name, data in sorted(entries):
            info = tarfile.TarInfo(f"{base}/{name}")
            info.size, info.mode, info.mtime = len(data), 0o644, 0
            sdist.addfile(info, io.BytesIO(data))
    return sdist_name
