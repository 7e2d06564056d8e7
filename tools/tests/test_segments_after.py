"""quorvel-ledger --after ANCHOR --segments, and anchor --segments.

The segments kept after an anchor are judged as their concatenation is by
`--after ANCHOR FILE`: the same verdict, checkpoint, anchor and export; only
positions are per segment. The module writes the ledgers and is the judge of
the whole ledger the segments came from.
"""

import gzip
import json
import os

import pytest

from tool_support import module_and_tool

module, TOOL = module_and_tool("to write and judge ledgers")

from test_segments import altered, ledger_lines, position_in_whole, tool, write_segments  # noqa: E402


@pytest.fixture(scope="module")
def lines(tmp_path_factory):
    return ledger_lines(tmp_path_factory.mktemp("chain") / "a.jsonl", 10)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    directory = tmp_path_factory.mktemp("keys")
    key, pub = directory / "key", directory / "pub"
    assert tool("keygen", "--name", "auditor", "--key", str(key), "--pub", str(pub))[0] == 0
    return str(key), str(pub)


def anchor_of(directory, lines, key):
    """An anchor of the ledger made of `lines`, as a file."""
    prefix = directory / "anchored.jsonl"
    prefix.write_bytes(b"".join(lines))
    status, text, err = tool("anchor", "--key", key, str(prefix))
    assert status == 0, err
    anchor = directory / "anchor"
    anchor.write_text(text)
    return str(anchor)


def segment_cases(lines):
    """The segments kept after an anchor of lines[:3], and the gzip ones, by name."""
    return {
        "intact in three, one gzip": ([b"".join(lines[3:5]), b"".join(lines[5:7]),
                                       b"".join(lines[7:10])], (1,)),
        "a break in the second segment": ([b"".join(lines[3:5]), lines[5] + altered(lines[6]),
                                           b"".join(lines[7:10])], (2,)),
        "a first entry that does not link to the anchor": ([b"".join(lines[4:6]),
                                                            b"".join(lines[6:10])], ()),
        "a segment left out": ([b"".join(lines[3:5]), b"".join(lines[7:10])], ()),
        "an empty first segment": ([b"", b"".join(lines[3:6]), b"".join(lines[6:10])], (0,)),
        "nothing kept yet": ([b"", b""], ()),
    }


def same_as_whole(report, plain, segments, paths):
    """`report` of the segments, with positions in the concatenation, equals `plain`."""
    assert report.pop("segments") == paths
    report.pop("non_canonical_file", None)
    file = report.pop("file")
    plain.pop("file")
    lines_before, bytes_before = position_in_whole(segments, dict(report, file=file, segments=paths))
    found = report.get("break", {})
    if "line" in found:
        found["line"] += lines_before
        found["offset"] += bytes_before
        # Hints name lines of the segment; in the first one, they are the concatenation's.
        if file != paths[0] or bytes_before > 0:
            report.pop("hints"), plain.pop("hints")
    if report.get("status") == "intact" and "last_line" in report:
        report["last_line"] += lines_before
    assert report == plain


@pytest.mark.parametrize("name", list(segment_cases([b"x\n"] * 10)))
def test_segments_after_an_anchor_are_their_concatenation(tmp_path, lines, keys, name):
    key, pub = keys
    segments, compress = segment_cases(lines)[name]
    anchor = anchor_of(tmp_path, lines[:3], key)
    paths = write_segments(tmp_path, segments, compress)
    whole = tmp_path / "whole.jsonl"
    whole.write_bytes(b"".join(segments))
    after = ["--after", anchor, "--pub", pub]
    plain_status, plain_out, _ = tool("verify", "--json", *after, str(whole))
    status, out, _ = tool("verify", "--json", *after, "--segments", *paths)
    assert status == plain_status, name
    same_as_whole(json.loads(out), json.loads(plain_out), segments, paths)
    for command in (["checkpoint"], ["anchor", "--key", key]):
        made = tool(*command, *after, "--segments", *paths)
        assert made[:2] == tool(*command, *after, str(whole))[:2], (name, command)
        assert made[0] == plain_status, (name, command)
    for window in ([], ["--from", "3"], ["--format", "csv", "--to", "2"]):
        exported = tool("export", *window, *after, "--segments", *paths)
        assert exported[:2] == tool("export", *window, *after, str(whole))[:2], (name, window)


def test_text_report_has_the_anchor_section_and_the_segments(tmp_path, lines, keys):
    key, pub = keys
    anchor = anchor_of(tmp_path, lines[:3], key)
    segments, compress = segment_cases(lines)["intact in three, one gzip"]
    paths = write_segments(tmp_path, segments, compress)
    head = json.loads(lines[2])["signature"]
    last = json.loads(lines[9])["signature"]
    status, out, err = tool("verify", "--after", anchor, "--pub", pub, "--segments", *paths)
    assert (status, err) == (0, "")
    assert out.splitlines() == [
        f"{paths[2]}: intact: 7 entries, last line 3, head {last}",
        f"  anchor: the file follows the anchor's 3 entry lines, which end at head {head}",
        "  anchor: without the entries before it, verify_integrity() calls this file broken at its "
        "first entry, which links to the anchor's head, not to GENESIS_BLOCK_HASH",
        f"  segments: 3 files read as one ledger of {len(b''.join(segments))} bytes: "
        f"{paths[0]} {paths[1]} {paths[2]}",
    ]
    status, out, _ = tool("verify", "--after", anchor, "--segments", *paths)
    assert "  anchor: its signature was not checked (no --pub)" in out.splitlines()


def since_cases(lines):
    """(the kept segments, the lines of the ledger a --since note is made of) by name."""
    kept = [b"".join(lines[3:5]), b"".join(lines[5:7]), b"".join(lines[7:10])]
    return {
        "a note within the kept segments": (kept, lines[:6]),
        "a note of the anchor's size": (kept, lines[:3]),
        "a note of the whole ledger": (kept, lines[:10]),
        "a note larger than what is kept": (kept[:2], lines[:9]),
        "an entry line rewritten below the note": (
            [kept[0], kept[1].replace(b'{"index"', b'{ "index"', 1), kept[2]], lines[:8]),
        "a note older than the anchor": (kept, lines[:2]),
    }


@pytest.mark.parametrize("name", list(since_cases([b"x\n"] * 10)))
def test_since_a_note_after_an_anchor_is_proven_as_on_the_concatenation(tmp_path, lines, keys, name):
    key, _ = keys
    segments, noted = since_cases(lines)[name]
    anchor = anchor_of(tmp_path, lines[:3], key)
    paths = write_segments(tmp_path, segments, compress=(0,))
    whole = tmp_path / "whole.jsonl"
    whole.write_bytes(b"".join(segments))
    prefix = tmp_path / "prefix.jsonl"
    prefix.write_bytes(b"".join(noted))
    note = tmp_path / "note"
    status, text, err = tool("checkpoint", str(prefix))
    assert status == 0, err
    note.write_text(text)
    since = ["--since", str(note), "--after", anchor]
    plain = tool("verify", "--json", *since, str(whole))
    status, out, _ = tool("verify", "--json", *since, "--segments", *paths)
    assert status == plain[0], name
    if status == 2:
        assert (json.loads(out)["status"], json.loads(plain[1])["status"]) == ("error", "error")
        assert tool("verify", *since, "--segments", *paths) == tool("verify", *since, str(whole))
    else:
        same_as_whole(json.loads(out), json.loads(plain[1]), segments, paths)
    made = tool("checkpoint", *since, "--segments", *paths)
    assert made[:2] == tool("checkpoint", *since, str(whole))[:2], name


def test_the_retention_routine_on_a_rotated_ledger(tmp_path, keys):
    """A writer rotates its ledger; the oldest segments are anchored, then deleted."""
    key, pub = keys
    directory = tmp_path / "logs"
    directory.mkdir()
    ledger = directory / "ledger.jsonl"
    recorder = module.QuorvelRecorder(str(ledger))
    rotated = []
    for segment in range(4):
        for i in range(3 + segment):
            recorder.commit_truth("writer", float(segment * 10 + i), f"commit {segment}.{i}")
        path = directory / f"ledger.jsonl.{segment}"
        os.rename(ledger, path)
        rotated.append(path)
    recorder.commit_truth("writer", 99.0, "in the current file")
    oldest = rotated[0].with_suffix(".0.gz")
    oldest.write_bytes(gzip.compress(rotated[0].read_bytes()))
    rotated[0].unlink()
    rotated[0] = oldest
    every = [str(path) for path in rotated] + [str(ledger)]
    whole = tmp_path / "whole.jsonl"
    whole.write_bytes(gzip.decompress(oldest.read_bytes()) +
                      b"".join(path.read_bytes() for path in rotated[1:]) + ledger.read_bytes())
    assert module.QuorvelRecorder(str(whole)).verify_integrity()
    status, unpruned, err = tool("checkpoint", "--segments", *every)
    assert status == 0, err
    status, anchor_text, err = tool("anchor", "--key", key, "--segments", *every[:2])
    assert status == 0, err
    anchor = tmp_path / "anchor"
    anchor.write_text(anchor_text)
    for path in rotated[:2]:
        path.unlink()
    kept = every[2:]
    status, out, err = tool("verify", "--json", "--after", str(anchor), "--pub", pub, "--segments", *kept)
    report = json.loads(out)
    assert (status, report["status"], report["entries"]) == (0, "intact", 5 + 6 + 1), err
    assert report["after"]["size"] == 3 + 4
    assert "signature" not in report["after"]  # checked: --pub
    pruned = tool("checkpoint", "--after", str(anchor), "--pub", pub, "--segments", *kept)
    assert pruned[:2] == (0, unpruned)
    # What is kept still proves the older checkpoint, which covers deleted entries too.
    old = tmp_path / "old"
    old.write_text(unpruned)
    status, _, err = tool("verify", "--since", str(old), "--after", str(anchor), "--segments", *kept)
    assert status == 0, err
    assert not module.QuorvelRecorder(kept[0]).verify_integrity()
