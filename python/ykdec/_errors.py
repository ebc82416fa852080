"""The exceptions of the module: every failure of the library is an Error
carrying its result code and, where known, the entry it concerned."""

from typing import List as _List, Optional as _Optional, Tuple as _Tuple

from . import _native


class Error(Exception):
    """A failure of the library. `code` is its result code, `entry` the name of
    the entry concerned or None."""

    def __init__(self, code: int, what: str = "", *, entry: _Optional[str] = None):
        self.code = code
        self.entry = entry
        text = f"{_native.strerror(code)} (code {code})"
        context = what or (repr(entry) if entry is not None else "")
        super().__init__(f"{context}: {text}" if context else text)


class OpenError(Error):
    """The archive file cannot be opened (a missing file, no permission)."""


class BadArchiveError(Error):
    """The file is no archive, or its structure or metadata is invalid."""


class DamagedError(Error):
    """An entry's or a block's bytes do not check out: corrupt packed data or a
    CRC or size mismatch."""


class UnsupportedError(Error):
    """A block shape, method or count that the library does not decode."""


class ExtractError(Error):
    """extractall put some entries in place but not all, or a link's target is
    unusable (empty or holding a zero byte). `problems` lists (entry name, or
    None for a block; what happened; errno or result code)."""

    def __init__(self, code: int, problems: _List[_Tuple[_Optional[str], str, int]],
                 what: str = ""):
        first = next((name for name, _, _ in problems if name is not None), None)
        super().__init__(code, what or f"{len(problems)} problem(s)", entry=first)
        self.problems = problems


class BadNameError(Error):
    """A name that cannot be stored: empty, not UTF-8, starting with "/", or
    with an empty, "." or ".." component."""


class DuplicateNameError(Error):
    """An entry of that name is in the archive being written already."""


class WriteError(Error):
    """The archive cannot be created, written or put in place."""


class ArchiveExistsError(WriteError, FileExistsError):
    """Mode "x": something exists at the archive's path."""


class SourceError(Error):
    """An input cannot be stored or read (a missing path, a socket, a file
    object that fails)."""


class TooLargeError(Error):
    """A file or the archive beyond what an archive can hold."""


_BY_CODE = {
    _native.E_OPEN: OpenError,
    _native.E_BAD_ARCHIVE: BadArchiveError,
    _native.E_CORRUPT_DATA: DamagedError,
    _native.E_FAIL: DamagedError,
    _native.E_UNSUPPORTED: UnsupportedError,
    _native.E_BAD_NAME: BadNameError,
    _native.E_DUPLICATE_NAME: DuplicateNameError,
    _native.E_WRITE: WriteError,
    _native.E_EXISTS: ArchiveExistsError,
    _native.E_SOURCE: SourceError,
    _native.E_TOO_LARGE: TooLargeError,
}

# The codes that test() counts as damage of an entry rather than a failure of
# the call.
DAMAGE_CODES = (_native.E_CORRUPT_DATA, _native.E_FAIL, _native.E_BAD_ARCHIVE)


def error_for(code: int, what: str = "", entry: _Optional[str] = None) -> Error:
    return _BY_CODE.get(code, Error)(code, what, entry=entry)
