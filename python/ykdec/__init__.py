"""Read Yk archives through the shared library libykdec.so.1.

    import ykdec
    with ykdec.open("backup.yk") as archive:          # a path or a binary file object
        for entry in archive:
            print(entry.size, entry.name)
        data = archive.read("docs/notes.txt")
        with archive.open("videos/big.bin") as member:  # streamed, not held whole
            first = member.read(4096)
        damaged = archive.test()                      # [] when every entry checks out
        archive.extractall("restored", members=["docs"])  # safely; a folder brings its tree

The interface follows tarfile and zipfile: getmembers(), getnames(),
getmember(name) (KeyError when absent), `name in archive`, read(name),
open(name), extractall(path, members). register_shutil() adds the format to
shutil.unpack_archive.

The module uses ctypes and nothing beyond the standard library. The library
is the file named by the environment variable YKDEC_LIBRARY, else the one the
system's loader finds as libykdec.so.1; it is loaded on first use. Failures
of the library raise ykdec.Error subclasses carrying its result code and,
where known, the entry.
"""


from . import _native
from ._archive import Archive, Entry
from ._errors import (BadArchiveError, DamagedError, Error, ExtractError, OpenError,
                      UnsupportedError)
from ._stream import MemberFile

__version__ = "1.0.0"

__all__ = [
    "open", "Archive", "Entry", "MemberFile",
    "Error", "OpenError", "BadArchiveError", "DamagedError", "UnsupportedError", "ExtractError",
    "library_version", "register_shutil",
    "KIND_FILE", "KIND_DIRECTORY", "KIND_SYMLINK",
]

# The library's kinds of entry; Entry.kind names them "file", "directory", "symlink".
KIND_FILE, KIND_DIRECTORY, KIND_SYMLINK = _native.KIND_FILE, _native.KIND_DIRECTORY, _native.KIND_SYMLINK

# Writing waits for the library's writer interface (yk_writer_*): mode "w"
# will return a writer over it from open(), and register_shutil() will then
# add the format to shutil.make_archive as well.
_WRITE_MODES = ("w", "x", "a")


def open(file, mode: str = "r") -> Archive:  # noqa: A001 - the module's verb, as tarfile.open
    """Opens an archive: `file` is a path (str or os.PathLike) or a binary file
    object that can read and seek (io.BytesIO for bytes in memory), which stays
    the caller's to close. Only mode "r" exists so far."""
    if mode in _WRITE_MODES:
        raise NotImplementedError(f"mode {mode!r}: writing archives is not available yet")
    if mode not in ("r", "rb"):
        raise ValueError(f"mode must be 'r', not {mode!r}")
    return Archive(file)


def library_version() -> str:
    """The version of the shared library in use."""
    return _native.lib().yk_version().decode()


def _unpack(filename, extract_dir, **_options):
    # shutil may pass filter=: the library's rules already refuse what a
    # "data" filter refuses (".." names, writing through links).
    with Archive(filename) as archive:
        archive.extractall(extract_dir)


def register_shutil() -> None:
    """Lets shutil.unpack_archive take ".yk" files (format name "yk"); calling
    it again is harmless. shutil.make_archive comes with the writer."""
    import shutil
    if any(name == "yk" for name, _, _ in shutil.get_unpack_formats()):
        return
    shutil.register_unpack_format("yk", [".yk"], _unpack, description="Yk archive")
