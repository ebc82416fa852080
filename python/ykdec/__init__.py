"""Read and write Yk archives through the shared library libykdec.so.1.

    import ykdec
    with ykdec.open("backup.yk") as archive:          # a path or a binary file object
        for entry in archive:
            print(entry.size, entry.name)
        data = archive.read("docs/notes.txt")
        with archive.open("videos/big.bin") as member:  # streamed, not held whole
            first = member.read(4096)
        damaged = archive.test()                      # [] when every entry checks out
        archive.extractall("restored", members=["docs"])  # safely; a folder brings its tree

    with ykdec.open("new.yk", "w", level=6) as archive:  # or "x"; a path or a file object
        archive.add("photos")                        # a tree, as yk create walks it
        archive.writestr("notes.txt", "text", mode=0o600)
        archive.mkdir("empty")
        archive.symlink("latest", "photos/2026")
    # the archive takes its name at the end of the block; an exception leaves nothing

The interface follows tarfile and zipfile: getmembers(), getnames(),
getmember(name) (KeyError when absent), `name in archive`, read(name),
open(name), extractall(path, members). register_shutil() adds the format to
shutil.unpack_archive and shutil.make_archive.

The module uses ctypes and nothing beyond the standard library. The library
is the file named by the environment variable YKDEC_LIBRARY, else the one the
system's loader finds as libykdec.so.1; it is loaded on first use. Failures
of the library raise ykdec.Error subclasses carrying its result code and,
where known, the entry.
"""


import os as _os

from . import _native
from ._archive import Archive, Entry
from ._errors import (ArchiveExistsError, BadArchiveError, BadNameError, DamagedError,
                      DuplicateNameError, Error, ExtractError, OpenError, SourceError,
                      TooLargeError, UnsupportedError, WriteError)
from ._stream import MemberFile
from ._writer import Writer

__version__ = "1.0.0"

__all__ = [
    "open", "Archive", "Entry", "MemberFile", "Writer",
    "Error", "OpenError", "BadArchiveError", "DamagedError", "UnsupportedError", "ExtractError",
    "BadNameError", "DuplicateNameError", "WriteError", "ArchiveExistsError", "SourceError",
    "TooLargeError",
    "library_version", "register_shutil",
    "KIND_FILE", "KIND_DIRECTORY", "KIND_SYMLINK",
]

# The library's kinds of entry; Entry.kind names them "file", "directory", "symlink".
KIND_FILE, KIND_DIRECTORY, KIND_SYMLINK = _native.KIND_FILE, _native.KIND_DIRECTORY, _native.KIND_SYMLINK

def open(file, mode: str = "r", **options):  # noqa: A001 - the module's verb, as tarfile.open
    """Opens an archive. `file` is a path (str or os.PathLike) or a binary file
    object: for reading one that can read and seek (io.BytesIO for bytes in
    memory), for writing one that can write and seek; it stays the caller's to
    close. Mode "r" gives an Archive; "w" (replace) and "x" (fail with
    ArchiveExistsError when the path exists) give a Writer, which takes the
    keywords level (1-9), threads (0: every CPU), block_size and metadata."""
    if mode in ("w", "x", "wb", "xb"):
        return Writer(file, mode[0], **options)
    if mode == "a":
        raise NotImplementedError("mode 'a': appending to an archive is not available")
    if mode not in ("r", "rb"):
        raise ValueError(f"mode must be 'r', 'w' or 'x', not {mode!r}")
    if options:
        raise TypeError(f"reading takes no options: {', '.join(sorted(options))}")
    return Archive(file)


def library_version() -> str:
    """The version of the shared library in use."""
    return _native.lib().yk_version().decode()


def _unpack(filename, extract_dir, **_options):
    # shutil may pass filter=: the library's rules already refuse what a
    # "data" filter refuses (".." names, writing through links).
    with Archive(filename) as archive:
        archive.extractall(extract_dir)


def _make(base_name, base_dir, verbose=0, dry_run=0, owner=None, group=None, logger=None,
          root_dir=None):
    # base_dir is stored under its own name, as the other formats do; "." puts
    # the contents of root_dir at the top.
    archive_name = _os.fspath(base_name) + ".yk"
    if logger is not None:
        logger.info("creating '%s' from '%s'", archive_name, base_dir)
    if not dry_run:
        source = _os.path.join(root_dir, base_dir) if root_dir is not None else base_dir
        arcname = _os.path.normpath(base_dir)
        with Writer(archive_name) as writer:
            writer.add(source, "" if arcname == "." else arcname)
    return archive_name


_make.supports_root_dir = True


def register_shutil() -> None:
    """Lets shutil.unpack_archive take ".yk" files and shutil.make_archive
    write them (format name "yk"); calling it again is harmless."""
    import shutil
    if not any(name == "yk" for name, _, _ in shutil.get_unpack_formats()):
        shutil.register_unpack_format("yk", [".yk"], _unpack, description="Yk archive")
    if not any(name == "yk" for name, _ in shutil.get_archive_formats()):
        shutil.register_archive_format("yk", _make, description="Yk archive")
