"""audit(segments, all=True): every break of a rotated ledger, the report of
`quorvel-ledger verify --all --json --segments`."""

import os

import pytest

from ledgers import chain, join
from quorvel_ledger_audit import audit
from test_segments import altered, tool_json, write

LINES = chain(9)
OTHER = chain(2, actor="bob")  # another chain, from GENESIS_BLOCK_HASH

# Segments by name, and the segments to compress.
CASES = {
    "breaks in several segments": ([join([LINES[0], altered(LINES[1]), LINES[2]]),
                                    join([LINES[3], altered(LINES[4]), LINES[5]]),
                                    join([LINES[6], altered(LINES[7]), LINES[8]])], (1,)),
    "a segment that does not link": ([join(LINES[:3]), join(OTHER), join(LINES[3:6])], ()),
    "a torn line joined across a boundary": ([join(LINES[:3]) + altered(LINES[3]).encode()[:40],
                                              altered(LINES[3]).encode()[40:] + b"\n" +
                                              join([altered(LINES[4]), LINES[5]])], ()),
    "a line no recorder writes": ([join(LINES[:3]),
                                   join([LINES[3].replace('{"index"', '{ "index"', 1),
                                         altered(LINES[4])]), join(LINES[5:])], ()),
}


@pytest.mark.parametrize("name", list(CASES))
def test_every_break_of_segments_is_the_tools_report(tmp_path, tool, name):
    paths, whole = write(tmp_path, *CASES[name])
    for max_breaks, jobs, strict in ((100, 1, False), (2, 3, False), (100, 3, True)):
        options = ["--max-breaks", str(max_breaks), "--jobs", str(jobs)] + (["--strict"] if strict else [])
        report = tool_json(tool, "verify", "--all", "--json", "--segments", *options, *paths)
        found = audit(paths, all=True, max_breaks=max_breaks, jobs=jobs, strict=strict)
        assert found.to_dict() == report, (name, max_breaks, jobs, strict)
        every = report["all_breaks"]
        assert [b.line for b in found.breaks] == [b["line"] for b in every["breaks"]]
        assert found.break_summary.verified == tuple(tuple(r) for r in every["verified"])
        assert found.break_summary.verified_files == tuple(every["verified_files"])
        assert found.break_summary.last_file == every["last_file"] in paths
        assert [b.details["file"] for b in found.breaks] == [b["file"] for b in every["breaks"]]
        assert found.break_summary.count == audit(whole, all=True, strict=strict).break_summary.count


def test_a_segment_gone_after_the_break(tmp_path, tool):
    paths, _ = write(tmp_path, *CASES["breaks in several segments"])
    os.unlink(paths[2])
    found = audit(paths, all=True)
    assert found.to_dict() == tool_json(tool, "verify", "--all", "--json", "--segments", *paths)
    summary = found.break_summary
    assert (found.status, summary.listed_all, summary.error_file, summary.error) == (
        "broken", False, paths[2], "No such file or directory (os error 2)")
