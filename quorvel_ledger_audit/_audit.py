"""audit(): the verdict of quorvel-ledger verify on a ledger, as records."""

import json
import operator
import os
import warnings
from typing import Any, Dict, Mapping, Optional, Tuple, Union, cast

from . import _native
from ._errors import LegacyCheckpointWarning
from ._keys import VerifierKey
from ._notes import Note
from ._paths import LedgerArg, PathArg, is_segments, native_path, segment_paths, shown_path
from ._records import FrozenMapping, Record
from ._text import check_flag, check_forks, check_jobs, utf8

# What the native part takes for an input: (path, name for an OSError, text).
_Input = Tuple[Optional[bytes], Any, Optional[bytes]]


class Break(Record):
    """Where and why a ledger breaks: the "break" object of the tool's JSON report.

    ``kind`` is its class ("link-broken", "rolled-back", ...); ``line`` and
    ``offset`` the line number (1-based) and byte offset of the failing line,
    None for a break that is not at a line (a checkpoint's tree or signature);
    ``index`` the entry's index member when the line parsed, else None;
    ``details`` the report's other members of the break.
    """

    __slots__ = ("kind", "line", "offset", "index", "details")
    kind: str
    line: Optional[int]
    offset: Optional[int]
    index: Optional[int]
    details: Mapping[str, Any]

    def __init__(self, kind: str, line: Optional[int], offset: Optional[int],
                 index: Optional[int], details: Mapping[str, Any]) -> None:
        self._init(kind=kind, line=line, offset=offset, index=index,
                   details=FrozenMapping(details))

    @classmethod
    def _from_report(cls, members: Dict[str, Any]) -> "Break":
        rest = dict(members)
        return cls(rest.pop("class"), rest.pop("line", None), rest.pop("offset", None),
                   rest.pop("index", None), rest)


class Hint(Record):
    """Evidence about a break that the file alone can tell: ``kind`` ("fork",
    "torn-tail", ...), the ``line`` it is about, and the report's other members."""

    __slots__ = ("kind", "line", "details")
    kind: str
    line: int
    details: Mapping[str, Any]

    def __init__(self, kind: str, line: int, details: Mapping[str, Any]) -> None:
        self._init(kind=kind, line=line, details=FrozenMapping(details))

    @classmethod
    def _from_report(cls, members: Dict[str, Any]) -> "Hint":
        rest = dict(members)
        return cls(rest.pop("kind"), rest.pop("line"), rest)


class NonCanonical(Record):
    """Entries that verify on lines a recorder would not write for their values:
    how many, and the line of the first."""

    __slots__ = ("entries", "first_line")
    entries: int
    first_line: int

    def __init__(self, entries: int, first_line: int) -> None:
        self._init(entries=entries, first_line=first_line)


class Unfinished(Record):
    """The bytes after the last line feed of a live audit, left unread: a line a
    writer may not have finished (its number, where it starts, its bytes)."""

    __slots__ = ("line", "offset", "bytes")
    line: int
    offset: int
    bytes: int

    def __init__(self, line: int, offset: int, bytes: int) -> None:
        self._init(line=line, offset=offset, bytes=bytes)


class BreakSummary(Record):
    """Every break of a ledger audited with ``all=True``: the "all_breaks" object
    of the tool's JSON report.

    ``count`` counts every break, ``by_class`` each class's breaks (only the
    classes found, exact past the limit too); ``listed_all`` says whether
    ``Audit.breaks`` holds them all (false past ``max_breaks``, or when a read
    error stopped the walk, ``error`` saying why); ``last_line`` is the last
    line walked; ``verified`` the runs of lines that no listed break is on,
    as (first, last) line numbers, both included, up to the last line walked
    or, when not all are listed, up to the last listed break's line.
    Of segments, positions are within the segment they are in, which
    ``verified_files`` names for each run of ``verified`` (split where a
    segment's lines end) and ``last_file`` for ``last_line``, as each break's
    ``details["file"]`` does, and ``error_file`` the segment the walk ended
    before when it could not be read; of one file they are (), None, None.
    """

    __slots__ = ("count", "by_class", "listed_all", "last_line", "verified", "error",
                 "verified_files", "last_file", "error_file")
    count: int
    by_class: Mapping[str, int]
    listed_all: bool
    last_line: int
    verified: Tuple[Tuple[int, int], ...]
    error: Optional[str]
    verified_files: Tuple[str, ...]
    last_file: Optional[str]
    error_file: Optional[str]

    def __init__(self, count: int, by_class: Mapping[str, int], listed_all: bool,
                 last_line: int, verified: Tuple[Tuple[int, int], ...],
                 error: Optional[str], verified_files: Tuple[str, ...] = (),
                 last_file: Optional[str] = None, error_file: Optional[str] = None) -> None:
        self._init(count=count, by_class=FrozenMapping(by_class), listed_all=listed_all,
                   last_line=last_line, verified=verified, error=error,
                   verified_files=verified_files, last_file=last_file, error_file=error_file)

    @classmethod
    def _from_report(cls, members: Dict[str, Any]) -> "BreakSummary":
        return cls(members["count"], members["by_class"], members["listed_all"],
                   members["last_line"],
                   tuple((first, last) for first, last in members["verified"]),
                   members.get("error"), tuple(members.get("verified_files", ())),
                   members.get("last_file"), members.get("error_file"))


class BranchHead(Record):
    """The head of one branch of a ledger audited with ``forks``: its ``line``,
    its ``index`` and ``signature``, and the ``entries`` on the chain from the
    genesis to it."""

    __slots__ = ("line", "index", "signature", "entries")
    line: int
    index: int
    signature: str
    entries: int

    def __init__(self, line: int, index: int, signature: str, entries: int) -> None:
        self._init(line=line, index=index, signature=signature, entries=entries)


class Forks(Record):
    """A ledger audited with ``forks``, intact as a tree of chains: how many
    ``branches`` it has (more than one: it is not one chain, and
    ``Audit.intact`` is False), the line of the first entry that forks (None
    for one chain), the ``heads`` of the first 1,000 branches in file order and
    how many more are ``unlisted``."""

    __slots__ = ("branches", "first_fork_line", "heads", "unlisted")
    branches: int
    first_fork_line: Optional[int]
    heads: Tuple[BranchHead, ...]
    unlisted: int

    def __init__(self, branches: int, first_fork_line: Optional[int],
                 heads: Tuple[BranchHead, ...], unlisted: int) -> None:
        self._init(branches=branches, first_fork_line=first_fork_line, heads=tuple(heads),
                   unlisted=unlisted)

    @classmethod
    def _from_report(cls, members: Dict[str, Any]) -> "Forks":
        return cls(members["branches"], members["first_fork_line"],
                   tuple(BranchHead(head["line"], head["index"], head["signature"], head["entries"])
                         for head in members["heads"]),
                   members["unlisted"])


class Audit(Record):
    """The audit of one ledger file.

    ``status`` is the tool's: "intact" or "broken" (``ok`` says whether it is
    intact). ``intact`` is the module's verdict on the same file, what
    ``QuorvelRecorder(path).verify_integrity()`` says of it, whatever the
    options: a checkpoint or ``strict`` can break a ledger whose chain holds.
    ``entries``, ``last_line``, ``bytes`` and ``head`` describe what the chain
    rule proved before the verdict: the whole file when intact, the lines
    before a break found walking them, nothing (0 and "GENESIS_BLOCK_HASH")
    when a checkpoint's own check decided. ``since`` holds the checkpoint's
    fields as the report gives them (None without one, and when its signature
    did not verify); ``after`` the anchor's (with ``after=``), where
    ``after["verify_integrity"]`` says, for an intact file, what
    verify_integrity() says of the file alone: "broken" once entries before it
    were deleted, since its first entry links to the anchor's head. With
    ``all=True``, a broken ledger's ``breaks`` lists every break (the first
    ``max_breaks``; ``first_break`` among them, first unless a checkpoint's own
    check found it) and ``break_summary`` counts them; otherwise, and for an
    intact ledger, they are () and None. ``forks``: with ``forks``, the
    branches of a ledger intact as a tree of chains (None otherwise).
    ``to_dict()`` is the object ``quorvel-ledger verify --json`` prints for the
    same arguments.
    """

    __slots__ = ("path", "status", "intact", "entries", "last_line", "bytes", "head",
                 "first_break", "hints", "hints_error", "non_canonical", "unfinished", "since",
                 "after", "breaks", "break_summary", "forks", "_report")
    _report: str
    path: str
    status: str
    intact: bool
    entries: int
    last_line: int
    bytes: int
    head: str
    first_break: Optional[Break]
    hints: Tuple[Hint, ...]
    hints_error: Optional[str]
    non_canonical: Optional[NonCanonical]
    unfinished: Optional[Unfinished]
    since: Optional[Mapping[str, Any]]
    after: Optional[Mapping[str, Any]]
    breaks: Tuple[Break, ...]
    break_summary: Optional[BreakSummary]
    forks: Optional[Forks]

    def __init__(self, path: str, report: str, entries: int, last_line: int, bytes: int,
                 head: str, intact: bool) -> None:
        members = json.loads(report)
        found = members.get("break")
        non_canonical = members.get("non_canonical")
        unfinished = members.get("unfinished")
        since = members.get("since")
        after = members.get("after")
        every = members.get("all_breaks")
        forks = members.get("forks")
        self._init(
            path=path, status=members["status"], intact=intact, entries=entries,
            last_line=last_line, bytes=bytes, head=head,
            first_break=Break._from_report(found) if found is not None else None,
            hints=tuple(Hint._from_report(hint) for hint in members.get("hints", ())),
            hints_error=members.get("hints_error"),
            non_canonical=(NonCanonical(non_canonical["entries"], non_canonical["first_line"])
                           if non_canonical is not None else None),
            unfinished=(Unfinished(unfinished["line"], unfinished["offset"], unfinished["bytes"])
                        if unfinished is not None else None),
            since=FrozenMapping(since) if since is not None else None,
            after=FrozenMapping(after) if after is not None else None,
            breaks=(tuple(Break._from_report(b) for b in every["breaks"])
                    if every is not None else ()),
            break_summary=BreakSummary._from_report(every) if every is not None else None,
            forks=Forks._from_report(forks) if forks is not None else None,
            _report=report)

    @property
    def ok(self) -> bool:
        """Whether the tool finds the ledger intact (status == "intact")."""
        return self.status == "intact"

    def to_dict(self) -> Dict[str, Any]:
        """A fresh dict equal to the object of ``quorvel-ledger verify --json``."""
        report: Dict[str, Any] = json.loads(self._report)
        return report


def _whole(value: object, what: str) -> int:
    """An int argument (bool refused): TypeError for anything else."""
    if isinstance(value, bool):
        raise TypeError("{} must be int, not bool".format(what))
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("{} must be int, not {}".format(what, type(value).__name__)) from None


def _max_breaks(value: object) -> int:
    """The number of breaks to list, a whole number from 1 to 100000, as --max-breaks takes it."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("max_breaks must be int, not {}".format(type(value).__name__))
    if not 1 <= value <= 100000:
        raise ValueError("max_breaks takes a whole number from 1 to 100000, not {}".format(value))
    return value


def _input(value: object, what: str, kind: type) -> _Input:
    """A path (read as a file: "-" too), or a value of `kind` (Note,
    VerifierKey) passed as its text."""
    if isinstance(value, kind):
        return (None, None, utf8(value.text))  # type: ignore[attr-defined]
    try:
        encoded = native_path(cast(PathArg, value), what)
    except TypeError:
        raise TypeError("{} must be {}, str, bytes or os.PathLike, not {}".format(
            what, kind.__name__, type(value).__name__)) from None
    return (encoded, os.fspath(cast(PathArg, value)), None)


def audit(path: LedgerArg, *, since: "Union[Note, PathArg, None]" = None,
          after: "Union[Note, PathArg, None]" = None,
          pub: "Union[VerifierKey, PathArg, None]" = None, strict: bool = False,
          live: bool = False, jobs: int = 1, all: bool = False,
          max_breaks: int = 100, forks: bool = False,
          fork_window: Optional[int] = None) -> Audit:
    """Audits the ledger at ``path`` as ``quorvel-ledger verify`` does.

    ``since``: a checkpoint to prove the file against, a Note or the path of
    one (or of a checkpoint line of the earlier form); ``pub``: a VerifierKey
    or the path of one, that the checkpoint's signature must verify with (only
    with ``since`` or ``after``; each given must carry one).
    ``after``: the anchor (a Note or the path of one, made by anchor()) that
    the file continues once the lines it covers were deleted: the file's first
    entry must link to the anchor's head, and a ``since`` note must be of its
    origin and at least its size. Lines and offsets are the file's; indices
    and tree sizes count the entries deleted.
    ``strict``: an entry on a line no recorder writes is a break. ``live``:
    the file may be growing: the lines ended by a line feed when the audit
    begins are checked, the rest noted in ``Audit.unfinished``. ``jobs``:
    threads to walk with (1 to 256); the audit is the same for any number.
    ``all``: walk on past each break, resynchronising, for every break
    (``Audit.breaks``, ``Audit.break_summary``), as ``verify --all`` does;
    ``max_breaks``: list at most so many (1 to 100000; counts stay exact),
    as ``--max-breaks``; without ``all`` it is checked but has no use.
    ``forks``: several recorders wrote the file, each from its own head:
    every entry may link to the genesis or to one of the last ``fork_window``
    entries (default 65536, from 1 to 16777216; only with ``forks``), and the
    file is intact as a tree of chains, its branches in ``Audit.forks``; on one
    thread. ``ok`` is then that verdict, ``intact`` still the module's.

    A broken ledger is an Audit like an intact one. Raises OSError (with
    errno and filename) for a file that cannot be opened or read, ValueError
    for a malformed checkpoint or key (the tool's reason) and for a
    checkpoint of another ledger, TypeError for arguments of the wrong type.
    A checkpoint line of the earlier form warns with LegacyCheckpointWarning.
    The interpreter lock is released while it runs; Ctrl-C stops it.

    ``path`` may be the segments of one ledger, a list or tuple of paths
    (oldest first, gzip ones too), audited as their concatenation as
    ``verify --segments`` does: ``intact`` is the module's verdict on the
    concatenation, ``path``, ``last_line`` and the break's position are of the
    segment the report names, ``bytes`` of the concatenation; ``since`` must be
    a note (a checkpoint line of the earlier form is a ValueError), and
    ``after`` is the anchor the segments continue, as ``--after --segments``.
    A gzip file is read decompressed.
    """
    if is_segments(path):
        paths = segment_paths(path)
        if not paths:
            raise ValueError("path holds no segments")
        ledger: Any = [(native_path(part), os.fspath(part), None) for part in paths]
    else:
        ledger = (native_path(path), os.fspath(path), None)  # type: ignore[arg-type]
    since_input = None if since is None else _input(since, "since", Note)
    after_input = None if after is None else _input(after, "after", Note)
    pub_input = None if pub is None else _input(pub, "pub", VerifierKey)
    limit = _max_breaks(max_breaks)
    window = check_forks(forks, fork_window)
    # Not yet joined: the walk of a tree of chains reads one file from its
    # first line, to its end: no segments, no anchor, no walk past a break.
    for other, given in (("segments", is_segments(path)), ("after", after is not None),
                         ("all", all is True)):
        if window is not None and given:
            raise ValueError("forks does not combine with {} yet".format(other))
    report, entries, last_line, size, head, intact, notice = _native.audit(
        ledger, since_input, pub_input, check_flag(strict, "strict"), check_flag(live, "live"),
        check_jobs(jobs), after_input, limit if check_flag(all, "all") else None, window)
    if notice is not None:
        warnings.warn(notice, LegacyCheckpointWarning, stacklevel=2)
    if is_segments(path):
        members = json.loads(report)
        shown = shown_path(segment_paths(path)[members["segments"].index(members["file"])])
    else:
        shown = shown_path(path)  # type: ignore[arg-type]
    return Audit(shown, report, entries, last_line, size, head, intact)
