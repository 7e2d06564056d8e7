"""quorvel-ledger --segments, gzip ledgers and standard input, against the module.

The verdict on segments A B C is the module's verify_integrity() on the file
`cat A B C` (gzip segments decompressed); only positions are per segment. The
module writes the ledgers; Debian's logrotate rotates one while it is written.
"""

import gzip
import json
import os
import shutil
import subprocess
import sys
import time

import pytest

from tool_support import module_and_tool

module, TOOL = module_and_tool("to write and judge ledgers")
INVALID_UTF8 = "stream did not contain valid UTF-8"


def tool(*args, stdin=None):
    done = subprocess.run([TOOL, *args], capture_output=True, input=stdin, timeout=120)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def module_intact(path):
    try:
        return module.QuorvelRecorder(str(path)).verify_integrity()
    except OSError as error:
        assert str(error) == INVALID_UTF8
        return False


def ledger_lines(path, count):
    """`count` entry lines a recorder wrote, each with its line feed."""
    recorder = module.QuorvelRecorder(str(path))
    for i in range(count):
        recorder.commit_truth("alice", i * 0.5, f"payment {i}")
    lines = path.read_bytes().splitlines(keepends=True)
    path.unlink()
    return lines


def altered(line):
    return line.replace(b"payment", b"pAyment")


def cases(lines):
    """Segments (lists of bytes), by name; `lines` holds 9 entry lines."""
    other = lines[9:]  # the first lines of another chain
    return {
        "intact in three": [b"".join(lines[:3]), b"".join(lines[3:6]), b"".join(lines[6:9])],
        "break in the middle segment": [b"".join(lines[:3]), lines[3] + altered(lines[4]) + lines[5],
                                        b"".join(lines[6:9])],
        "a segment that does not link": [b"".join(lines[:3]), b"".join(other), b"".join(lines[3:6])],
        "a segment without its final line feed": [b"".join(lines[:3])[:-1], b"".join(lines[3:6])],
        "a torn last line, continued": [b"".join(lines[:3]) + lines[3][:40], b"".join(lines[3:6])],
        "a blank open line joins the next line": [b"".join(lines[:3]) + b"  ", b"".join(lines[3:6])],
        "an open line across an empty segment": [b"".join(lines[:2]) + lines[2][:30], b"",
                                                 lines[2][30:] + b"".join(lines[3:5])],
        "an open line that ends the ledger": [b"".join(lines[:3]) + lines[3][:-1], b""],
        "an empty segment": [b"".join(lines[:3]), b"", b"".join(lines[3:6])],
        "all empty": [b"", b""],
        "the wrong order": [b"".join(lines[3:6]), b"".join(lines[:3])],
        "the last line without its line feed": [b"".join(lines[:3]), b"".join(lines[3:6])[:-1]],
    }


@pytest.fixture(scope="module")
def lines(tmp_path_factory):
    directory = tmp_path_factory.mktemp("chains")
    return ledger_lines(directory / "a.jsonl", 9) + ledger_lines(directory / "b.jsonl", 3)


def write_segments(directory, segments, compress=()):
    paths = []
    for k, data in enumerate(segments):
        path = directory / (f"s{k}.gz" if k in compress else f"s{k}.jsonl")
        path.write_bytes(gzip.compress(data) if k in compress else data)
        paths.append(str(path))
    return paths


def position_in_whole(segments, report):
    """The line and offset in the concatenation of a position `report` names in a segment."""
    k = report["segments"].index(report["file"])
    before = b"".join(segments[:k])
    return before.count(b"\n"), len(before)


@pytest.mark.parametrize("name", list(cases([b"x\n"] * 12)))
@pytest.mark.parametrize("compress", [(), (1,)], ids=["plain", "middle gzip"])
def test_verdict_is_that_of_the_concatenation(tmp_path, lines, name, compress):
    segments = cases(lines)[name]
    paths = write_segments(tmp_path, segments, compress)
    whole = tmp_path / "whole.jsonl"
    whole.write_bytes(b"".join(segments))
    intact = module_intact(whole)
    _, plain_out, _ = tool("verify", "--json", str(whole))
    plain = json.loads(plain_out)
    for jobs in ("1", "3"):
        status, out, err = tool("verify", "--json", "--segments", "--jobs", jobs, *paths)
        report = json.loads(out)
        assert (status, report["status"]) == ((0, "intact") if intact else (1, "broken")), name
        assert report["segments"] == paths
        lines_before, bytes_before = position_in_whole(segments, report)
        if intact:
            assert report["entries"] == plain["entries"]
            assert report["head"] == plain["head"]
            assert report["bytes"] == plain["bytes"] == len(b"".join(segments))
            assert report["last_line"] + lines_before == plain["last_line"]
        else:
            found, expected = report["break"], plain["break"]
            assert found["class"] == expected["class"]
            assert found["line"] + lines_before == expected["line"]
            assert found["offset"] + bytes_before == expected["offset"]
            assert report["verified"] == plain["verified"]
    if intact and plain["entries"] > 0:
        assert tool("checkpoint", "--segments", *paths)[:2] == tool("checkpoint", str(whole))[:2]
    # export numbers the lines of the concatenation: it writes the records of `cat`.
    for window in ([], ["--from", "3", "--to", "5"], ["--to", "3"], ["--format", "csv", "--from", "5"]):
        status, out, _ = tool("export", "--segments", *window, *paths)
        assert (status, out) == tool("export", *window, str(whole))[:2], (name, window)


def test_text_report_names_the_segment_and_lists_them(tmp_path, lines):
    segments = cases(lines)["break in the middle segment"]
    paths = write_segments(tmp_path, segments)
    status, out, err = tool("verify", "--segments", *paths)
    assert status == 1 and err == ""
    first, *rest = out.splitlines()
    assert first.startswith(f"{paths[1]}: broken at line 2 (byte {len(lines[3])}, index 4): content altered")
    assert f"  segments: 3 files read as one ledger: {paths[0]} {paths[1]} {paths[2]}" in rest
    segments = cases(lines)["intact in three"]
    paths = write_segments(tmp_path, segments)
    status, out, err = tool("verify", "--segments", *paths)
    assert (status, err) == (0, "")
    assert out.splitlines()[0].startswith(f"{paths[2]}: intact: 9 entries, last line 3, head ")
    assert out.splitlines()[1] == f"  segments: 3 files read as one ledger of " \
                                  f"{len(b''.join(segments))} bytes: {paths[0]} {paths[1]} {paths[2]}"


def since_cases(lines):
    """(segments, the lines a note is made of) by name."""
    first, middle, last = b"".join(lines[:3]), b"".join(lines[3:6]), b"".join(lines[6:9])
    return {
        "the note within the first segment": ([first, middle, last], lines[:2]),
        "the note at a segment's end": ([first, middle, last], lines[:6]),
        "the note across a joined line": ([first[:-1], b"\n" + middle, last], lines[:4]),
        "of the empty ledger": ([first, middle], []),
        # respelt, the entry still verifies and links: only the tree tells
        "an entry line rewritten below the note": ([first, middle.replace(b'{"index"', b'{ "index"', 1),
                                                    last], lines[:6]),
        "an altered entry below the note": ([first, altered(middle), last], lines[:6]),
        "fewer entry lines than the note": ([first, middle], lines[:8]),
        "a segment left out": ([first, last], lines[:6]),
        "another ledger": ([b"".join(lines[9:])], lines[:2]),
    }


@pytest.mark.parametrize("name", list(since_cases([b"x\n"] * 12)))
def test_since_a_note_is_proven_as_on_the_concatenation(tmp_path, lines, name):
    segments, noted = since_cases(lines)[name]
    paths = write_segments(tmp_path, segments, compress=(0,))
    whole = tmp_path / "whole.jsonl"
    whole.write_bytes(b"".join(segments))
    prefix = tmp_path / "prefix.jsonl"
    prefix.write_bytes(b"".join(noted))
    note = tmp_path / "note"
    status, text, err = tool("checkpoint", "--origin", "example.com/books", str(prefix)) if not noted \
        else tool("checkpoint", str(prefix))
    assert status == 0, err
    note.write_text(text)
    plain_status, plain_out, _ = tool("verify", "--json", "--since", str(note), str(whole))
    plain = json.loads(plain_out)
    status, out, _ = tool("verify", "--json", "--segments", "--since", str(note), *paths)
    report = json.loads(out)
    assert status == plain_status, name
    assert report.pop("segments") == paths
    report.pop("non_canonical_file", None)
    file = report.pop("file")
    plain.pop("file")
    found = report.get("break", {})
    if "line" in found:
        lines_before, bytes_before = position_in_whole(segments, dict(report, file=file, segments=paths))
        found["line"] += lines_before
        found["offset"] += bytes_before
        report.pop("hints"), plain.pop("hints")
    if report.get("status") == "intact":
        lines_before, _ = position_in_whole(segments, dict(report, file=file, segments=paths))
        report["last_line"] += lines_before
    assert report == plain, name
    made = tool("checkpoint", "--segments", "--since", str(note), *paths)
    assert made[:2] == tool("checkpoint", "--since", str(note), str(whole))[:2], name


def test_since_a_line_of_the_earlier_form_does_not_apply_to_segments(tmp_path, lines):
    paths = write_segments(tmp_path, [b"".join(lines[:3]), b"".join(lines[3:6])])
    line = tmp_path / "cp"
    line.write_text("quorvel-ledger-checkpoint v1 lines=1 bytes={} index=0 head={} entries=1 first={}\n"
                    .format(len(lines[0]), json.loads(lines[0])["signature"],
                            json.loads(lines[0])["signature"]))
    assert tool("verify", "--segments", "--since", str(line), *paths) == (
        2, "", "quorvel-ledger: {}: a checkpoint line of the earlier form does not apply to "
               "--segments; make a checkpoint note\n".format(line))


def test_checkpoint_notes_an_entry_without_its_line_feed_in_the_last_segment(tmp_path, lines):
    paths = write_segments(tmp_path, [b"".join(lines[:5]), lines[5][:-1]])
    whole = tmp_path / "whole.jsonl"
    whole.write_bytes(b"".join(lines[:6])[:-1])
    status, note, err = tool("checkpoint", "--segments", *paths)
    assert (status, note) == tool("checkpoint", str(whole))[:2]
    assert err == ("quorvel-ledger: note: {}: line 1 has no line feed yet; the checkpoint stops "
                   "before it\n".format(paths[1]))


def test_usage_errors(tmp_path, lines):
    paths = write_segments(tmp_path, [b"".join(lines[:3]), b"".join(lines[3:6])])
    see = " (see 'quorvel-ledger --help')\n"
    for args, message in (
            (["checkpoint", *paths], "expected one FILE, found 2"),
            (["export", *paths], "expected one FILE, found 2"),
            (["prove", "--entry", "0", "--checkpoint", paths[0], *paths], "expected one FILE, found 2"),
            (["export", "--segments", "-", "-"], "only one input can be read from stdin"),
            (["anchor", "--key", paths[0], *paths], "expected one FILE, found 2"),
            (["verify", "--after", paths[0], *paths], "--after takes one FILE, found 2"),
    ):
        assert tool(*args) == (2, "", "quorvel-ledger: " + message + see), args


def test_live_judges_no_line_after_the_last_line_feed_of_all(tmp_path, lines):
    whole = b"".join(lines[:6])
    five = len(b"".join(lines[:5]))
    first = len(lines[0])
    for segments, unfinished in (
            # the unfinished line in the last segment
            ([whole[:first], whole[first:five + 30]], ("s1.jsonl", 5, five - first)),
            # started in the first segment, going on across the last one
            ([whole[:five + 20], whole[five + 20:five + 30]], ("s0.jsonl", 6, five)),
    ):
        paths = write_segments(tmp_path, segments)
        status, out, err = tool("verify", "--json", "--live", "--segments", *paths)
        report = json.loads(out)
        assert (status, report["status"], report["entries"]) == (0, "intact", 5), err
        name, line, offset = unfinished
        assert report["file"] == str(tmp_path / name)
        assert report["unfinished"] == {"line": line, "offset": offset, "bytes": 30}


@pytest.mark.parametrize("stream, message", [
    (lambda data: gzip.compress(data)[:-6], "not a valid gzip file: the stream is truncated"),
    (lambda data: gzip.compress(data) + b"junk", "not a valid gzip file: bytes after the gzip stream are not gzip"),
    (lambda data: gzip.compress(data)[:10] + b"\xff" * 20 + gzip.compress(data)[30:],
     "not a valid gzip file: corrupt stream (invalid block type)"),
])
def test_a_bad_gzip_file_is_an_error_not_a_verdict(tmp_path, lines, stream, message):
    path = tmp_path / "l.gz"
    path.write_bytes(stream(b"".join(lines[:9])))
    status, out, err = tool("verify", str(path))
    assert (status, out) == (2, "")
    assert err == f"quorvel-ledger: {path}: cannot read: {message}\n"
    status, out, err = tool("verify", "--segments", str(path))
    assert (status, err) == (2, f"quorvel-ledger: {path}: cannot read: {message}\n")


def test_gzip_members_and_standard_input(tmp_path, lines):
    data = b"".join(lines[:9])
    members = gzip.compress(data[:500]) + gzip.compress(data[500:])
    path = tmp_path / "l.gz"
    path.write_bytes(members)
    plain = tmp_path / "l.jsonl"
    plain.write_bytes(data)
    _, expected, _ = tool("verify", "--json", str(plain))
    for args, stdin in ((["verify", "--json", str(path)], None),
                        (["verify", "--json", "-"], data),
                        (["verify", "--json", "-"], members)):
        status, out, err = tool(*args, stdin=stdin)
        assert status == 0 and err == ""
        report, wanted = json.loads(out), json.loads(expected)
        assert report["file"] in (str(path), "-")
        assert {k: v for k, v in report.items() if k != "file"} == \
               {k: v for k, v in wanted.items() if k != "file"}
    assert tool("checkpoint", "-", stdin=members)[:2] == tool("checkpoint", str(plain))[:2]
    status, out, err = tool("verify", "--live", "-", stdin=data)
    assert (status, err) == (2, "quorvel-ledger: --live follows a file as it grows; standard input "
                                "is read whole (see 'quorvel-ledger --help')\n")
    status, out, err = tool("verify", "--live", str(path))
    assert (status, err) == (2, f"quorvel-ledger: {path}: cannot open: --live follows a file as "
                                "it grows; a gzip file or standard input is read whole\n")
    status, out, err = tool("verify", "-", "-", stdin=data)
    assert (status, err) == (2, "quorvel-ledger: only one input can be read from stdin "
                                "(see 'quorvel-ledger --help')\n")


def test_a_member_boundary_at_every_offset_around_a_read(tmp_path, lines):
    # The reader takes 64 KiB at a time: the next member's magic bytes may
    # straddle two reads.
    data = b"".join(lines[:9]) * 40  # repeated lines: the chain breaks, the bytes are what count
    plain = tmp_path / "l.jsonl"
    plain.write_bytes(data)
    _, expected, _ = tool("verify", "--json", str(plain))
    first_sizes = {}
    for split in range(60000, 66000):
        size = len(gzip.compress(data[:split], compresslevel=0, mtime=0))
        if 65533 <= size <= 65538:
            first_sizes.setdefault(size, split)
    assert sorted(first_sizes) == list(range(65533, 65539))
    for size, split in first_sizes.items():
        path = tmp_path / "l.gz"
        path.write_bytes(gzip.compress(data[:split], compresslevel=0, mtime=0) +
                         gzip.compress(data[split:], mtime=0))
        status, out, err = tool("verify", "--json", str(path))
        assert (status, err) == (1, ""), size
        assert dict(json.loads(out), file="") == dict(json.loads(expected), file=""), size


WRITER = """
import sys, time
sys.path.insert(0, sys.argv[1])
import quorvel_ledger_rs
recorder = quorvel_ledger_rs.QuorvelRecorder(sys.argv[2])
count = 0
while True:
    recorder.commit_truth("writer", float(count), "commit %d" % count)
    count += 1
    print(count, flush=True)
    time.sleep(0.002)
"""


def test_a_ledger_rotated_by_logrotate_is_one_ledger(tmp_path):
    logrotate = shutil.which("logrotate") or ("/usr/sbin/logrotate" if os.access("/usr/sbin/logrotate", os.X_OK) else None)
    if logrotate is None:
        pytest.skip("logrotate is not installed (Debian: logrotate)")
    directory = tmp_path / "logs"
    directory.mkdir(mode=0o755)
    ledger = directory / "ledger.jsonl"
    conf = tmp_path / "ledger.conf"
    conf.write_text(f"{ledger} {{\n  rotate 3\n  create\n  compress\n  delaycompress\n  missingok\n}}\n")
    writer = subprocess.Popen([sys.executable, "-c", WRITER, os.environ["QUORVEL_MODULE_DIR"], str(ledger)],
                              stdout=subprocess.PIPE, text=True)
    try:
        for _ in range(3):
            while not ledger.exists() or ledger.stat().st_size == 0:
                time.sleep(0.01)
            time.sleep(0.1)
            rotated = subprocess.run([logrotate, "-s", str(tmp_path / "state"), "-f", str(conf)],
                                     capture_output=True, text=True, timeout=60)
            assert rotated.returncode == 0, rotated.stderr
        time.sleep(0.1)
    finally:
        writer.terminate()
        counts = writer.communicate(timeout=30)[0].split()
        writer.wait()
    commits = int(counts[-1])
    paths = [str(directory / name) for name in
             ("ledger.jsonl.3.gz", "ledger.jsonl.2.gz", "ledger.jsonl.1", "ledger.jsonl")]
    assert sorted(os.listdir(directory)) == sorted(os.path.basename(p) for p in paths)
    status, out, err = tool("verify", "--json", "--segments", "--jobs", "2", *paths)
    report = json.loads(out)
    assert (status, report["status"], report["entries"]) == (0, "intact", commits), err
    assert not module_intact(ledger)  # the current file alone starts mid-chain
    whole = tmp_path / "whole.jsonl"
    with open(whole, "wb") as out_file:
        for path in paths:
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as segment:
                shutil.copyfileobj(segment, out_file)
    assert module_intact(whole)
    status, note, _ = tool("checkpoint", "--segments", *paths)
    assert (status, note) == tool("checkpoint", str(whole))[:2]
    checkpoint = tmp_path / "cp"
    checkpoint.write_text(note)
    status, proof, err = tool("prove", "--segments", "--entry", "1", "--checkpoint", str(checkpoint), *paths)
    assert status == 0, err
    assert proof == tool("prove", "--entry", "1", "--checkpoint", str(checkpoint), str(whole))[1]
    proof_file = tmp_path / "proof"
    proof_file.write_text(proof)
    assert tool("check-proof", str(proof_file), "--checkpoint", str(checkpoint))[0] == 0
