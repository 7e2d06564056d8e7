"""Segments kept after an anchor, and anchors of segments, in audit(),
checkpoint() and anchor(): the tool's ``--after ANCHOR --segments`` reports,
and the notes of the segments' concatenation."""

import json

import pytest

from ledgers import chain, join
from quorvel_ledger_audit import BrokenLedgerError, anchor, audit, checkpoint
from quorvel_ledger_rs import QuorvelRecorder
from test_segments import altered, tool_json, write
from tlog_support import run_tool, tool_keys

LINES = chain(10)
ANCHORED = 3  # the anchor covers the first lines, deleted since

# The segments kept after the anchor, with the ones to compress, by name.
CASES = {
    "intact in three": ([join(LINES[3:5]), join(LINES[5:7]), join(LINES[7:])], (1,)),
    "a break in the second segment": ([join(LINES[3:5]), join([LINES[5], altered(LINES[6])]),
                                       join(LINES[7:])], (2,)),
    "a first entry that does not link to the anchor": ([join(LINES[4:6]), join(LINES[6:])], ()),
    "nothing kept yet": ([b"", b""], ()),
}


@pytest.fixture
def keys(tmp_path):
    return [str(path) for path in tool_keys(tmp_path)]


def anchor_file(directory, key):
    """The anchor of the ledger's first ANCHORED lines, as a file."""
    first = directory / "anchored.jsonl"
    first.write_bytes(join(LINES[:ANCHORED]))
    path = directory / "anchor"
    path.write_text(anchor(str(first), key=key).text)
    return str(path)


@pytest.mark.parametrize("name", list(CASES))
def test_audit_after_an_anchor_of_segments_is_the_tools(tmp_path, tool, keys, name):
    key, pub = keys
    after = anchor_file(tmp_path, key)
    segments, compress = CASES[name]
    paths, whole = write(tmp_path, segments, compress)
    found = audit(paths, after=after, pub=pub, jobs=2)
    assert found.to_dict() == tool_json(tool, "verify", "--json", "--after", after, "--pub", pub,
                                        "--segments", *paths)
    alone = audit(whole, after=after, pub=pub)
    assert (found.status, found.entries, found.head) == (alone.status, alone.entries, alone.head)
    assert found.intact == QuorvelRecorder(whole).verify_integrity() == alone.intact
    if found.ok:
        for make in (lambda ledger: checkpoint(ledger, after=after, pub=pub),
                     lambda ledger: anchor(ledger, key=key, after=after)):
            assert make(paths).text == make(whole).text
    else:
        with pytest.raises(BrokenLedgerError) as raised:
            checkpoint(paths, after=after)
        assert raised.value.path == found.path


def test_anchor_of_segments_then_the_rest_after_it(tmp_path, tool, keys):
    key, pub = keys
    paths, whole = write(tmp_path, [join(LINES[:2]), join(LINES[2:5]), join(LINES[5:8]),
                                    join(LINES[8:])], compress=(0,))
    unpruned = checkpoint(paths)
    made = anchor(paths[:2], key=key)
    ran = run_tool("anchor", "--key", key, "--segments", *paths[:2])
    assert (ran.returncode, made.text) == (0, ran.stdout)
    (tmp_path / "anchor").write_text(made.text)
    kept = paths[2:]
    for after in (made, str(tmp_path / "anchor")):
        assert audit(kept, after=after, pub=pub).to_dict() == tool_json(
            tool, "verify", "--json", "--after", str(tmp_path / "anchor"), "--pub", pub,
            "--segments", *kept)
        assert checkpoint(kept, after=after, pub=pub).text == unpruned.text
    # A since note after the anchor, and one it no longer covers.
    later = checkpoint(paths[:3])
    assert audit(kept, after=made, since=later).ok
    assert checkpoint(kept, after=made, since=later).text == checkpoint(whole, since=later).text
    with pytest.raises(ValueError) as older:
        audit(kept, after=made, since=checkpoint(paths[:1]))
    with pytest.raises(ValueError) as older_alone:
        audit(kept[0], after=made, since=checkpoint(paths[:1]))
    assert str(older.value) == str(older_alone.value)
    assert json.loads(json.dumps(audit(kept, after=made).to_dict()))["after"]["size"] == 5
