"""checkpoint(): verify a ledger, then the checkpoint note of it, as `quorvel-ledger checkpoint` prints it."""

from typing import TYPE_CHECKING, Optional, Union

from . import _native
from ._anchors import anchor_argument
from ._errors import BrokenLedgerError
from ._keys import SignerKey, VerifierKey, signer_argument, verifier_argument
from ._notes import Note, _read_note
from ._paths import LedgerArg, PathArg, native_ledger, native_path, shown_path
from ._text import check_flag, check_forks, check_jobs, utf8

if TYPE_CHECKING:  # pragma: no cover
    from ._audit import Audit

# The reason, after the path, for a checkpoint line of the earlier form given as `since`.
_LINE_FORM = ("a checkpoint line of the earlier form cannot be extended; make a checkpoint "
              "without since")


def broken_ledger(path: LedgerArg, message: str, carry_audit: bool,
                  since: Optional[Note] = None, pub: Optional[VerifierKey] = None,
                  strict: bool = False, live: bool = False, jobs: int = 1,
                  after: Optional[Note] = None,
                  fork_window: Optional[int] = None) -> BrokenLedgerError:
    """The BrokenLedgerError of a ledger found broken, `message` the first line of the tool's report.

    Its records are the audit's: the ledger is audited once more with the same
    options, which finds the same first break as long as the file is unchanged.
    """
    from ._audit import audit
    found: "Audit" = audit(path, since=since, after=after, pub=pub, strict=strict, live=live,
                           jobs=jobs, forks=fork_window is not None, fork_window=fork_window)
    if found.first_break is None:
        raise RuntimeError("{}: the ledger changed while it was read: broken at first, intact "
                           "when audited again".format(found.path))
    return BrokenLedgerError(message, found.path, found.first_break,
                             found if carry_audit else None)


def _since_argument(since: "Union[Note, PathArg]") -> Note:
    if isinstance(since, Note):
        return since
    try:
        native_path(since)
    except TypeError:
        raise TypeError("since must be Note, str, bytes or os.PathLike, not {}".format(
            type(since).__name__)) from None
    return _read_note(since, _LINE_FORM, "since")


def _signature_refusal(since: "Union[Note, PathArg]", note: Note, key: VerifierKey) -> Optional[str]:
    """The tool's report when the since note holds no valid signature by `key`; None when it does."""
    check = note.check_signature(key)
    if check == "valid":
        return None
    shown = "" if isinstance(since, Note) else _native.display(native_path(since)) + ": "
    shown_key = _native.display(utf8(key.text))
    if check == "missing":
        return "{}checkpoint not proven: it holds no signature by {}".format(shown, shown_key)
    return "{}checkpoint not proven: its signature by {} does not verify".format(shown, shown_key)


def checkpoint(path: LedgerArg, *, key: "Union[SignerKey, PathArg, None]" = None,
               origin: Optional[str] = None, since: "Union[Note, PathArg, None]" = None,
               after: "Union[Note, PathArg, None]" = None,
               pub: "Union[VerifierKey, PathArg, None]" = None, strict: bool = False,
               live: bool = False, jobs: int = 1, forks: bool = False,
               fork_window: Optional[int] = None) -> Note:
    """Verifies the ledger at `path`, then returns its checkpoint note.

    Exactly the note ``quorvel-ledger checkpoint`` prints for the same
    arguments: it covers the file up to its last entry that ends with a line
    feed; its origin is `origin`, else that of `since`, else made from the
    ledger's first entry (an empty ledger needs `origin`). `key` (a SignerKey
    or the path of one) signs it. With `since` (a Note or the path of one) the
    ledger must still give that note's root and chain head, and with `pub` (a
    VerifierKey or the path of one) `since` must carry a valid signature by it.
    `strict`, `live`, `jobs`, `forks` and `fork_window` are those of
    audit(); with `forks` the note's tree holds every entry line in file
    order and its chain head is the signature of the last of them. With
    `after` (an anchor, a Note or the path of one) the file holds what was
    kept after it, as for audit(): the note counts the anchor's entries and
    keeps its origin, and `pub` must also have signed the anchor.

    A broken ledger raises BrokenLedgerError carrying the Audit; unreadable
    files OSError; malformed inputs and a checkpoint of another ledger
    ValueError. The walk runs with the interpreter lock released.

    `path` may be the segments of one ledger (a list or tuple of paths,
    oldest first, gzip ones too): the note is that of their concatenation, as
    ``checkpoint --segments`` makes it, `since` proven against it and
    `after` the anchor they continue.
    """
    return _make(path, key, origin, since, after, pub, strict, live, jobs, False, forks,
                 fork_window)


def anchor(path: LedgerArg, *, key: "Union[SignerKey, PathArg]", origin: Optional[str] = None,
           since: "Union[Note, PathArg, None]" = None, after: "Union[Note, PathArg, None]" = None,
           pub: "Union[VerifierKey, PathArg, None]" = None, strict: bool = False,
           live: bool = False, jobs: int = 1) -> Note:
    """Verifies the ledger at `path`, then returns its anchor, signed by `key`.

    Exactly the note ``quorvel-ledger anchor`` prints: the checkpoint note
    checkpoint() returns for the same arguments, with an ``anchor`` line and
    the right edge of its tree (``anchor-edge SIZE HASH`` lines), so that once
    the lines it covers are deleted, audit(), checkpoint() and the proofs with
    ``after=`` the anchor verify what remains. Raises as checkpoint() does.
    Of segments (a list or tuple of paths), it is the anchor of their
    concatenation, to take before deleting them.
    """
    if key is None:
        raise ValueError("anchor needs key: an anchor is signed")
    return _make(path, key, origin, since, after, pub, strict, live, jobs, True, False, None)


def _make(path: LedgerArg, key: "Union[SignerKey, PathArg, None]", origin: Optional[str],
          since: "Union[Note, PathArg, None]", after: "Union[Note, PathArg, None]",
          pub: "Union[VerifierKey, PathArg, None]", strict: bool, live: bool, jobs: int,
          is_anchor: bool, forks: bool, fork_window: Optional[int]) -> Note:
    native, given = native_ledger(path)
    if origin is not None and not isinstance(origin, str):
        raise TypeError("origin must be str, not {}".format(type(origin).__name__))
    if origin is not None and not _native.is_checkpoint_origin(utf8(origin)):
        raise ValueError("origin takes a non-empty line of UTF-8 text without control "
                         "characters, not {}".format(_native.display(utf8(origin))))
    strict, live, jobs = check_flag(strict, "strict"), check_flag(live, "live"), check_jobs(jobs)
    window = check_forks(forks, fork_window)
    # Not yet joined: the walk of a tree of chains reads one file from its first line.
    if window is not None and (after is not None or isinstance(path, (list, tuple))):
        raise ValueError("forks does not combine with {} yet".format(
            "after" if after is not None else "segments"))
    if pub is not None and since is None and after is None:
        raise ValueError("pub checks the signature of a since checkpoint")
    since_note = _since_argument(since) if since is not None else None
    after_note = anchor_argument(after) if after is not None else None
    verifier = verifier_argument(pub) if pub is not None else None
    for argument, note in ((since, since_note), (after, after_note)):
        if argument is not None and note is not None and verifier is not None:
            refusal = _signature_refusal(argument, note, verifier)
            if refusal is not None:
                raise broken_ledger(path, refusal, True, since_note, verifier, strict, live, jobs,
                                    after_note, window)
    signer = signer_argument(key) if key is not None else None
    kind, made = _native.checkpoint(
        native, given,
        utf8(since_note.text) if since_note is not None else None,
        utf8(signer.text) if signer is not None else None,
        utf8(origin) if origin is not None else None, strict, live, jobs,
        utf8(after_note.text) if after_note is not None else None, is_anchor, window)
    if kind == "broken":
        raise broken_ledger(path, made, True, since_note, verifier, strict, live, jobs, after_note,
                            window)
    return Note._from_native(made)
