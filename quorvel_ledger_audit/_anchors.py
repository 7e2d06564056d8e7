"""The after= argument: the anchor a ledger continues once its oldest entries are deleted."""

import os
from typing import Union

from . import _native
from ._notes import Note
from ._paths import PathArg, native_path
from ._text import utf8


def anchor_argument(after: "Union[Note, PathArg]") -> Note:
    """The anchor `after` (a Note, or the path of a file holding one), read and checked.

    An anchor is a checkpoint note with the right edge of its tree; anything
    else raises ValueError "malformed anchor: ..." (with the path first for a
    file), a file that cannot be read OSError.
    """
    if isinstance(after, Note):
        _native.parse_anchor(utf8(after.text))
        return after
    try:
        encoded = native_path(after, "after")
    except TypeError:
        raise TypeError("after must be Note, str, bytes or os.PathLike, not {}".format(
            type(after).__name__)) from None
    return Note._from_native(_native.read_anchor(encoded, os.fspath(after)))
