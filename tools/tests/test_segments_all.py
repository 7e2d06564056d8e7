"""quorvel-ledger verify --all --segments: every break of a rotated ledger.

What `verify --all` says of the concatenation `cat A B C` (gzip segments
decompressed), with each listed break and each run of lines that verify
named by the segment it is in. The positions are mapped back here from the
bytes of the segments, apart from the tool's own mapping.
"""

import json
import os

import pytest

from tool_support import module_and_tool

module, TOOL = module_and_tool("to write ledgers")

from test_segments import altered, ledger_lines, tool, write_segments  # noqa: E402


@pytest.fixture(scope="module")
def lines(tmp_path_factory):
    directory = tmp_path_factory.mktemp("chains")
    return ledger_lines(directory / "a.jsonl", 9) + ledger_lines(directory / "b.jsonl", 3)


@pytest.fixture(scope="module")
def anchor(tmp_path_factory, lines):
    """An anchor of lines[:3], as a file."""
    directory = tmp_path_factory.mktemp("anchor")
    key, pub = directory / "key", directory / "pub"
    assert tool("keygen", "--name", "auditor", "--key", str(key), "--pub", str(pub))[0] == 0
    prefix = directory / "anchored.jsonl"
    prefix.write_bytes(b"".join(lines[:3]))
    status, text, err = tool("anchor", "--key", str(key), str(prefix))
    assert status == 0, err
    path = directory / "anchor"
    path.write_text(text)
    return str(path)


def cases(lines):
    """Segments (lists of bytes) and the segments to compress, by name; lines[9:] is another chain."""
    def join(*parts):
        return b"".join(parts)
    several = [join(lines[0], altered(lines[1]), lines[2]), join(lines[3], altered(lines[4]), lines[5]),
               join(lines[6], altered(lines[7]), lines[8])]
    return {
        "breaks in several segments": (several, ()),
        "a gzip segment": (several, (1,)),
        "a segment that does not link": ([join(*lines[:3]), join(*lines[9:]), join(*lines[3:6])], ()),
        "a torn line joined across a boundary": (
            [join(*lines[:3], lines[3][:40]), join(lines[3][40:], altered(lines[4]), lines[5])], ()),
        "a joined line that breaks, then a break after it": (
            [join(lines[0], altered(lines[1]), lines[2], altered(lines[3])[:40]),
             join(altered(lines[3])[40:], altered(lines[4]), lines[5][:30]),
             join(lines[5][30:], *lines[7:9])], ()),
        "an open line across an empty segment": (
            [join(lines[0], altered(lines[1]), altered(lines[2])[:30]), b"",
             join(altered(lines[2])[30:], lines[3], altered(lines[4]), lines[5])], (1,)),
        "a line no recorder writes": (
            [join(*lines[:3]), join(lines[3].replace(b'{"index"', b'{ "index"', 1), altered(lines[4])),
             join(*lines[5:9])], ()),
    }


def after_cases(lines):
    """Segments kept after the anchor of lines[:3]."""
    return {
        "after an anchor, breaks in two segments": (
            [b"".join([lines[3], altered(lines[4])]), b"".join([lines[5], altered(lines[6]), lines[7]])],
            (1,)),
        "after an anchor, a first entry that does not link": (
            [b"".join(lines[4:6]), b"".join([altered(lines[6]), lines[7]])], ()),
    }


def segment_of(segments, offset):
    """The segment holding the byte at `offset` of the concatenation, and where it starts."""
    start = 0
    for k, data in enumerate(segments):
        if offset < start + len(data):
            return k, start
        start += len(data)
    raise AssertionError(offset)


def line_starts(whole):
    """The offset each line of `whole` starts at, line 1 first."""
    return [0] + [at + 1 for at, byte in enumerate(whole) if byte == 0x0A and at + 1 < len(whole)]


def in_segments(segments, paths, every, checkpoint_file):
    """The "all_breaks" of the concatenation's report as the segments' report gives it."""
    whole = b"".join(segments)
    starts = line_starts(whole)

    def place(line):
        k, start = segment_of(segments, starts[line - 1])
        return k, line - b"".join(segments[:k]).count(b"\n")

    mapped = dict(every)
    mapped["breaks"] = []
    for found in every["breaks"]:
        found = dict(found)
        if "line" in found:
            k, start = segment_of(segments, found["offset"])
            found["line"] = place(found["line"])[1]
            found["offset"] -= start
            found["file"] = paths[k]
        else:
            found["file"] = checkpoint_file
        mapped["breaks"].append(found)
    verified, files = [], []
    for first, last in every["verified"]:
        for line in range(first, last + 1):
            k, number = place(line)
            if files and files[-1] == paths[k] and verified[-1][1] + 1 == number:
                verified[-1][1] = number
            else:
                verified.append([number, number])
                files.append(paths[k])
    mapped["verified"], mapped["verified_files"] = verified, files
    k, mapped["last_line"] = place(every["last_line"])
    mapped["last_file"] = paths[k]
    return mapped


def run_both(tmp_path, segments, compress, options):
    paths = write_segments(tmp_path, segments, compress)
    whole = tmp_path / "whole.jsonl"
    whole.write_bytes(b"".join(segments))
    plain = json.loads(tool("verify", "--all", "--json", *options, str(whole))[1])
    return paths, plain


def check_against_concatenation(tmp_path, segments, compress, options, name):
    paths, plain = run_both(tmp_path, segments, compress, options)
    assert plain["status"] == "broken", name
    for jobs in ("1", "3"):
        status, out, err = tool("verify", "--all", "--json", "--jobs", jobs, *options,
                                "--segments", *paths)
        assert (status, err) == (1, ""), (name, jobs)
        report = json.loads(out)
        assert report["break"]["class"] == plain["break"]["class"], name
        assert report["all_breaks"] == in_segments(segments, paths, plain["all_breaks"],
                                                   report["file"]), (name, jobs)
    return paths, plain


OPTIONS = {"every break": [], "--max-breaks 2": ["--max-breaks", "2"], "--strict": ["--strict"]}


@pytest.mark.parametrize("options", list(OPTIONS))
@pytest.mark.parametrize("name", list(cases([b"x\n"] * 12)))
def test_every_break_is_that_of_the_concatenation(tmp_path, lines, name, options):
    segments, compress = cases(lines)[name]
    check_against_concatenation(tmp_path, segments, compress, OPTIONS[options], name)


@pytest.mark.parametrize("name", list(after_cases([b"x\n"] * 12)))
def test_every_break_after_an_anchor(tmp_path, lines, anchor, name):
    segments, compress = after_cases(lines)[name]
    check_against_concatenation(tmp_path, segments, compress, ["--after", anchor], name)


def test_since_a_note_of_the_concatenation(tmp_path, lines):
    kept = tmp_path / "kept.jsonl"
    kept.write_bytes(b"".join(lines[:5]))
    note = tmp_path / "note"
    note.write_text(tool("checkpoint", str(kept))[1])
    segments = [b"".join([lines[0], altered(lines[1]), lines[2]]), b"".join(lines[3:9])]
    check_against_concatenation(tmp_path, segments, (), ["--since", str(note)], "since")
    # Fewer entries than the note's: the note's own check is the first break, listed first.
    segments = [b"".join(lines[:2]), b"".join(lines[2:4])]
    paths, plain = check_against_concatenation(tmp_path, segments, (), ["--since", str(note)],
                                               "truncated")
    assert plain["all_breaks"]["breaks"][0]["class"] == "truncated"


def test_live_leaves_the_last_line_unread(tmp_path, lines):
    segments = [b"".join([lines[0], altered(lines[1])]), b"".join([lines[2], altered(lines[3])]) + lines[4][:50]]
    paths, plain = check_against_concatenation(tmp_path, segments, (), ["--live"], "live")
    assert plain["all_breaks"]["last_line"] == 4


def test_text_report(tmp_path, lines):
    segments, _ = cases(lines)["a joined line that breaks, then a break after it"]
    paths = write_segments(tmp_path, segments)
    status, out, err = tool("verify", "--all", "--max-breaks", "3", "--segments", *paths)
    assert (status, err) == (1, "")
    a, b, c = paths
    one = len(lines[0])
    assert out.splitlines()[4:] == [
        f"  segments: 3 files read as one ledger: {a} {b} {c}",
        "all breaks: 4 breaks (link-broken 1, content-altered 3)",
        f"  {a}: at line 2 (byte {one}, index 1): content altered",
        f"  {a}: at line 4 (byte {len(b''.join(lines[:3]))}, index 3): content altered",
        f"  {b}: at line 2 (byte {len(lines[3]) - 40}, index 4): content altered",
        "  not listed: 1 break after these (--max-breaks 3)",
        f"  lines that verify: {a} 1, 3 (up to the last break listed), of 3 in {c}",
    ]


def test_a_segment_gone_after_the_break_ends_the_walk_before_it(tmp_path, lines):
    segments, _ = cases(lines)["breaks in several segments"]
    paths = write_segments(tmp_path, segments)
    os.unlink(paths[2])
    # The plain walk stopped at the first break and never opened the last segment: still broken.
    status, out, err = tool("verify", "--all", "--segments", *paths)
    assert (status, err) == (1, "")
    assert out.splitlines()[5:] == [
        "all breaks: 2 breaks (content-altered 2)",
        f"  {paths[0]}: at line 2 (byte {len(lines[0])}, index 1): content altered",
        f"  {paths[1]}: at line 2 (byte {len(lines[3])}, index 4): content altered",
        f"  not walked: {paths[2]} and the segments after it: No such file or directory (os error 2)",
        f"  lines that verify: {paths[0]} 1, 3; {paths[1]} 1, 3, of 3 in {paths[1]}",
    ]
    every = json.loads(tool("verify", "--all", "--json", "--segments", *paths)[1])["all_breaks"]
    assert (every["listed_all"], every["error_file"], every["error"]) == (
        False, paths[2], "No such file or directory (os error 2)")
