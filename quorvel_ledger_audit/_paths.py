"""Paths as the native part takes them: bytes, exactly as given."""

import os
from typing import Any, List, Sequence, Tuple, Union

# What the functions accept as a path.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# What they accept as a ledger: a path, or the segments of one ledger (a list
# or tuple of paths, oldest first), read as their concatenation.
LedgerArg = Union[PathArg, Sequence[PathArg]]


def native_path(path: PathArg, what: str = "path") -> bytes:
    """The path's bytes (a str encoded with the file system encoding, as open() does).

    TypeError for anything that is not a path, ValueError for a path holding NUL.
    """
    try:
        value = os.fspath(path)
    except TypeError:
        raise TypeError("{} must be str, bytes or os.PathLike, not {}".format(
            what, type(path).__name__)) from None
    encoded = os.fsencode(value)
    if b"\0" in encoded:
        raise ValueError("{} holds a NUL character".format(what))
    return encoded


def shown_path(path: PathArg) -> str:
    """The path as a str, for messages and records (bytes decoded as os.fsdecode does)."""
    return os.fsdecode(os.fspath(path))


def is_segments(ledger: LedgerArg) -> bool:
    """Whether `ledger` is the segments of one: a list or a tuple."""
    return isinstance(ledger, (list, tuple))


def segment_paths(ledger: LedgerArg) -> List[PathArg]:
    """The paths of `ledger`: its segments, or the one path."""
    if is_segments(ledger):
        return list(ledger)  # type: ignore[arg-type]
    return [ledger]  # type: ignore[list-item]


def native_ledger(ledger: LedgerArg) -> Tuple[Any, Any]:
    """(path bytes, the path as given) of one path, or (a list of them, a list
    of the paths as given) of segments; ValueError for no segments."""
    if not is_segments(ledger):
        path: PathArg = ledger  # type: ignore[assignment]
        return native_path(path), os.fspath(path)
    paths = segment_paths(ledger)
    if not paths:
        raise ValueError("path holds no segments")
    return [native_path(path) for path in paths], [os.fspath(path) for path in paths]
