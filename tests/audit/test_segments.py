"""The segments of one ledger (a list or tuple of paths) and gzip files, in
audit(), checkpoint(), the proofs and entries(): the tool's --segments reports,
and the verdicts on the concatenation."""

import gzip
import json
import os
import subprocess

import pytest

from ledgers import chain, join
from quorvel_ledger_audit import (BrokenLedgerError, audit, checkpoint, entries, prove_consistency,
                                  prove_inclusion)
from quorvel_ledger_rs import QuorvelRecorder

LINES = chain(9)
OTHER = chain(2, actor="bob")  # another chain, from GENESIS_BLOCK_HASH


def altered(line):
    return line.replace("payment", "pAyment")


# Segments by name, each a list of bytes; every case is also run with its
# middle segment compressed.
CASES = {
    "intact": [join(LINES[:3]), join(LINES[3:6]), join(LINES[6:])],
    "a break in the middle segment": [join(LINES[:3]), join([LINES[3], altered(LINES[4])]),
                                      join(LINES[5:])],
    "a segment that does not link": [join(LINES[:3]), join(OTHER), join(LINES[3:])],
    "a segment without its final line feed": [join(LINES[:3])[:-1], join(LINES[3:6]),
                                              join(LINES[6:])],
    "an empty segment": [join(LINES[:4]), b"", join(LINES[4:])],
    "the wrong order": [join(LINES[3:6]), join(LINES[:3]), join(LINES[6:])],
    "a line no recorder writes": [join(LINES[:3]), join(LINES[3:6]).replace(b'{"index"', b'{ "index"', 1),
                                  join(LINES[6:])],
}


def write(directory, segments, compress=()):
    paths = []
    for k, data in enumerate(segments):
        path = directory / ("s{}.gz".format(k) if k in compress else "s{}.jsonl".format(k))
        path.write_bytes(gzip.compress(data) if k in compress else data)
        paths.append(str(path))
    whole = directory / "whole.jsonl"
    whole.write_bytes(b"".join(segments))
    return paths, str(whole)


def tool_json(tool, *args):
    done = subprocess.run([tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("compress", [(), (1,)], ids=["plain", "gzip"])
@pytest.mark.parametrize("name", list(CASES))
def test_audit_of_segments_is_the_tools_report_and_the_verdict_on_the_concatenation(
        tmp_path, tool, name, compress):
    paths, whole = write(tmp_path, CASES[name], compress)
    for strict in (False, True):
        options = ["--strict"] if strict else []
        found = audit(paths, strict=strict, jobs=2)
        report = tool_json(tool, "verify", "--json", "--segments", *options, *paths)
        assert found.to_dict() == report, name
        assert audit(tuple(paths), strict=strict).to_dict() == report
        assert found.intact == QuorvelRecorder(whole).verify_integrity(), name
        assert found.status == audit(whole, strict=strict).status
        assert found.path == report["file"]
        if found.ok:
            assert found.bytes == os.path.getsize(whole)


def test_checkpoint_proofs_and_entries_of_segments_are_those_of_the_concatenation(tmp_path):
    paths, whole = write(tmp_path, CASES["intact"], compress=(0,))
    note = checkpoint(paths)
    assert note.text == checkpoint(whole).text
    for entry in (0, 4, 8):
        assert prove_inclusion(paths, entry, checkpoint=note).text == \
            prove_inclusion(whole, entry, checkpoint=note).text
    (tmp_path / "first.jsonl").write_bytes(CASES["intact"][0])
    first = checkpoint(str(tmp_path / "first.jsonl"))
    assert prove_consistency(paths, old=first, new=note).text == \
        prove_consistency(whole, old=first, new=note).text
    assert list(entries(paths)) == list(entries(whole))
    assert list(entries(paths, start=2, stop=7)) == list(entries(whole, start=2, stop=7))


@pytest.mark.parametrize("name", ["intact", "a break in the middle segment", "the wrong order",
                                  "a line no recorder writes"])
def test_since_a_note_over_segments_is_the_tools(tmp_path, tool, name):
    paths, whole = write(tmp_path, CASES[name], compress=(2,))
    (tmp_path / "first.jsonl").write_bytes(CASES["intact"][0] + CASES["intact"][1][:len(LINES[3]) + 1])
    note = checkpoint(str(tmp_path / "first.jsonl"))
    (tmp_path / "note").write_text(note.text)
    found = audit(paths, since=note)
    assert found.to_dict() == tool_json(tool, "verify", "--json", "--segments", "--since",
                                        str(tmp_path / "note"), *paths)
    assert found.to_dict() == audit(paths, since=str(tmp_path / "note")).to_dict()
    assert found.intact == QuorvelRecorder(whole).verify_integrity()
    if found.ok:
        assert checkpoint(paths, since=note).text == checkpoint(whole, since=note).text


def test_since_a_note_of_another_ledger(tmp_path):
    paths, _ = write(tmp_path, [join(OTHER), join(LINES[:3])])
    note = checkpoint(paths[1])
    with pytest.raises(ValueError) as alone:
        audit(paths[0], since=note)
    with pytest.raises(ValueError) as segments:
        audit(paths, since=note)
    assert str(segments.value) == str(alone.value)
    assert str(alone.value).startswith(paths[0] + ": ")


def test_a_break_in_segments_is_named_in_its_segment(tmp_path):
    paths, _ = write(tmp_path, CASES["a break in the middle segment"])
    with pytest.raises(BrokenLedgerError) as raised:
        checkpoint(paths)
    assert str(raised.value) == "{}: broken at line 2 (byte {}, index 4): content altered".format(
        paths[1], len(LINES[3]) + 1)
    assert raised.value.path == paths[1]
    assert (raised.value.first_break.line, raised.value.first_break.offset) == (2, len(LINES[3]) + 1)
    with pytest.raises(BrokenLedgerError) as streamed:
        list(entries(paths))
    assert str(streamed.value) == str(raised.value)
    assert streamed.value.path == paths[1]


def test_segments_refused_and_unreadable(tmp_path):
    paths, _ = write(tmp_path, CASES["intact"])
    with pytest.raises(ValueError, match="^path holds no segments$"):
        audit([])
    legacy = tmp_path / "cp"
    legacy.write_text("quorvel-ledger-checkpoint v1 lines=1 bytes={} index=0 head={} entries=1 "
                      "first={}\n".format(len(LINES[0]) + 1, json.loads(LINES[0])["signature"],
                                          json.loads(LINES[0])["signature"]))
    with pytest.raises(ValueError,
                       match="^a checkpoint line of the earlier form does not apply to segments$"):
        audit(paths, since=str(legacy))
    missing = str(tmp_path / "gone.jsonl")
    with pytest.raises(FileNotFoundError) as raised:
        audit([paths[0], missing, paths[1]])
    assert raised.value.filename == missing
    bad = tmp_path / "bad.gz"
    bad.write_bytes(gzip.compress(CASES["intact"][1])[:-4])
    # An OSError without an errno has no filename: with segments its text names the segment.
    for call in (lambda: audit([paths[0], str(bad)]), lambda: checkpoint([paths[0], str(bad)]),
                 lambda: list(entries([paths[0], str(bad)]))):
        with pytest.raises(OSError) as raised:
            call()
        assert str(raised.value) == "{}: not a valid gzip file: the stream is truncated".format(bad)
    with pytest.raises(OSError) as raised:
        audit(str(bad))
    assert str(raised.value) == "not a valid gzip file: the stream is truncated"


def test_a_gzip_ledger_reads_as_its_decompressed_bytes(tmp_path, tool):
    data = join(LINES)
    packed = tmp_path / "ledger.jsonl.1.gz"
    packed.write_bytes(gzip.compress(data[:700]) + gzip.compress(data[700:]))
    plain = tmp_path / "ledger.jsonl"
    plain.write_bytes(data)
    found = audit(str(packed))
    assert found.intact and found.ok
    assert dict(found.to_dict(), file=None) == dict(audit(str(plain)).to_dict(), file=None)
    assert found.to_dict() == tool_json(tool, "verify", "--json", str(packed))
    assert checkpoint(str(packed)).text == checkpoint(str(plain)).text
    assert list(entries(str(packed))) == list(entries(str(plain)))


def test_a_file_named_dash_is_a_file_not_standard_input(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "-").write_bytes(join(LINES[:2]))
    assert audit("-").entries == 2
    assert audit(["-"]).entries == 2
    assert checkpoint("-").size == 2
    assert len(list(entries("-"))) == 2
