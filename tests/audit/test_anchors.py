"""anchor() and after=: a ledger written by quorvel_ledger_rs, its oldest entries deleted after an anchor, audited, checkpointed and proven from what remains, as the tool does it."""

import json

import pytest

import quorvel_ledger_rs
from quorvel_ledger_audit import (BrokenLedgerError, ProofError, anchor, audit, check_consistency,
                                  check_inclusion, checkpoint, parse_note, prove_consistency,
                                  prove_inclusion)
from tlog_support import run_tool, tool_error, tool_keys

KEPT = 5    # the anchor is taken after this many entries
WHOLE = 13  # entries written in all


class Pruned:
    """The files of one retention: checkpoints before the deletion (3 and 8
    entries, and the whole ledger), the anchor at 5, and the lines after it."""

    def __init__(self, directory):
        self.dir = directory
        self.key, self.pub = tool_keys(directory)
        ledger = directory / "ledger.jsonl"
        recorder = quorvel_ledger_rs.QuorvelRecorder(str(ledger))
        notes = {}
        for count in range(1, WHOLE + 1):
            recorder.commit_truth("alice", float(count), "payment {}".format(count))
            if count == 3:
                notes["old"] = checkpoint(ledger)
            if count == KEPT:
                self.head = ledger.read_bytes()
                notes["anchor"] = anchor(ledger, key=self.key)
            if count == 8:
                notes["later"] = checkpoint(ledger)
        notes["whole"] = checkpoint(ledger)
        self.notes = notes
        self.whole = ledger
        for name, note in notes.items():
            (directory / (name + ".cp")).write_text(note.text)
        self.first = directory / "first.jsonl"
        self.first.write_bytes(self.head)
        self.rest = directory / "rest.jsonl"
        self.rest.write_bytes(ledger.read_bytes()[len(self.head):])

    def path(self, name):
        return str(self.dir / (name + ".cp"))


@pytest.fixture
def pruned(tmp_path):
    return Pruned(tmp_path)


def test_the_anchor_is_the_tools_and_a_checkpoint_note_with_the_edge(pruned):
    made = pruned.notes["anchor"]
    ran = run_tool("anchor", "--key", str(pruned.key), str(pruned.first))
    assert ran.returncode == 0, ran.stderr
    assert made.text == ran.stdout
    assert made.size == KEPT and made.extensions[1] == "anchor"
    assert [line.split(" ")[:2] for line in made.extensions[2:]] == [["anchor-edge", "4"], ["anchor-edge", "1"]]
    assert made.body.startswith(checkpoint(pruned.first).text)
    with pytest.raises(ValueError) as refused:
        anchor(pruned.first, key=None)  # type: ignore[arg-type]
    assert str(refused.value) == "anchor needs key: an anchor is signed"


def test_audit_after_the_anchor_is_the_tools_report_and_names_the_modules_verdict(pruned, tool):
    found = audit(pruned.rest, after=pruned.path("anchor"), pub=pruned.pub)
    ran = run_tool("verify", "--json", "--after", pruned.path("anchor"), "--pub", str(pruned.pub),
                   str(pruned.rest))
    assert found.to_dict() == json.loads(ran.stdout)
    assert found.status == "intact" and found.entries == WHOLE - KEPT
    # The module knows no anchor: the file alone is broken at its first entry.
    assert found.intact is False
    assert quorvel_ledger_rs.QuorvelRecorder(str(pruned.rest)).verify_integrity() is False
    assert found.after["verify_integrity"] == "broken"
    assert found.after["size"] == KEPT and found.after["head"] == pruned.notes["anchor"].head
    # A note given as a value, and a since note at or after the anchor.
    for since in ("later", "anchor", "whole"):
        checked = audit(pruned.rest, after=pruned.notes["anchor"], since=pruned.notes[since])
        assert checked.status == "intact", since
        assert checked.after["signature"] == "not-checked"


def test_checkpoint_after_the_anchor_is_the_whole_ledgers(pruned):
    whole = pruned.notes["whole"].text
    assert checkpoint(pruned.rest, after=pruned.notes["anchor"]).text == whole
    assert checkpoint(pruned.rest, after=pruned.path("anchor"), since=pruned.notes["later"]).text == whole
    again = anchor(pruned.rest, key=pruned.key, after=pruned.notes["anchor"], pub=pruned.pub)
    assert again.text == run_tool("anchor", "--key", str(pruned.key), "--after", pruned.path("anchor"),
                                  str(pruned.rest)).stdout
    empty = pruned.dir / "empty.jsonl"
    empty.write_bytes(b"")
    assert checkpoint(empty, after=again).text == whole


def test_proofs_after_the_anchor_are_the_whole_ledgers(pruned):
    whole, later, old, made = (pruned.notes[name] for name in ("whole", "later", "old", "anchor"))
    for entry in (KEPT, 7, WHOLE - 1):
        proof = prove_inclusion(pruned.rest, entry, checkpoint=whole, after=made, pub=pruned.pub)
        assert proof.text == prove_inclusion(pruned.whole, entry, checkpoint=whole).text
        check_inclusion(proof, checkpoint=whole)
    grew = prove_consistency(pruned.rest, old=later, new=whole, after=pruned.path("anchor"))
    assert grew.text == prove_consistency(pruned.whole, old=later, new=whole).text
    # An older checkpoint: the proof to the anchor made before the deletion,
    # and the one from it after, together.
    with pytest.raises(ValueError) as refused:
        prove_consistency(pruned.rest, old=old, new=whole, after=made)
    assert str(refused.value) == (
        "the old checkpoint (size 3) is older than the anchor (size 5), whose entries are deleted: keep "
        "the proof from it to the anchor, made before the deletion with prove_consistency(path, old=old, "
        "new=anchor), beside this one from the anchor")
    to_anchor = prove_consistency(pruned.first, old=old, new=made)
    check_consistency(to_anchor, old=old, new=made)
    onward = prove_consistency(pruned.rest, old=made, new=whole, after=made)
    check_consistency(onward, old=made, new=whole)
    with pytest.raises(ValueError) as deleted:
        prove_inclusion(pruned.rest, 4, checkpoint=whole, after=made)
    assert str(deleted.value) == "entry 4 is below the anchor (size 5): it was deleted"


def test_forged_anchors_are_refused(pruned, tool):
    text = pruned.notes["anchor"].text
    body = text[:text.index("\n\n") + 1]
    edge1 = next(line for line in body.splitlines() if line.startswith("anchor-edge 1 "))
    edge4 = next(line for line in body.splitlines() if line.startswith("anchor-edge 4 "))
    cases = [
        ("edge changed", body.replace(edge4, "anchor-edge 4 " + edge1.split(" ")[2]),
         "its edge does not give its root hash"),
        ("edge line left out", body.replace(edge1 + "\n", ""), "its edge covers 4 leaves, its size is 5"),
        ("plain checkpoint", pruned.notes["whole"].text,
         "a checkpoint note without an 'anchor' line is not an anchor"),
    ]
    for name, forged, reason in cases:
        path = pruned.dir / "forged.anchor"
        path.write_text(forged)
        for call in (lambda: audit(pruned.rest, after=path),
                     lambda: checkpoint(pruned.rest, after=path),
                     lambda: prove_inclusion(pruned.rest, 7, checkpoint=pruned.notes["whole"], after=path)):
            with pytest.raises(ValueError) as refused:
                call()
            assert str(refused.value) == "{}: malformed anchor: {}".format(path, reason), name
        assert str(refused.value) == tool_error(run_tool("verify", "--after", str(path), str(pruned.rest)))
        with pytest.raises(ValueError) as as_value:
            audit(pruned.rest, after=parse_note(forged))
        assert str(as_value.value) == "malformed anchor: " + reason
    # The head changed: the signature no longer verifies; unchecked, the file
    # does not link to it.
    moved = pruned.dir / "moved.anchor"
    moved.write_text(text.replace(pruned.notes["anchor"].head, "a" * 64))
    assert audit(pruned.rest, after=moved, pub=pruned.pub).first_break.kind == "checkpoint-signature"
    with pytest.raises(BrokenLedgerError):
        checkpoint(pruned.rest, after=moved, pub=pruned.pub)
    broken = audit(pruned.rest, after=moved)
    assert (broken.first_break.kind, broken.first_break.line) == ("link-broken", 1)
    # Signed by another key.
    other_key, other_pub = tool_keys(pruned.dir, "mallory")
    theirs = anchor(pruned.first, key=other_key)
    with pytest.raises(ProofError) as unsigned:
        prove_inclusion(pruned.rest, 7, checkpoint=pruned.notes["whole"], after=theirs, pub=pruned.pub)
    assert str(unsigned.value).startswith("checkpoint not proven: it holds no signature by example.com/books+")


def test_a_file_that_does_not_link_to_the_anchor_is_broken_at_line_1(pruned, tool):
    skipped = pruned.dir / "skipped.jsonl"
    skipped.write_bytes(b"".join(pruned.rest.read_bytes().splitlines(keepends=True)[1:]))
    found = audit(skipped, after=pruned.notes["anchor"])
    assert (found.first_break.kind, found.first_break.line, found.first_break.index) == ("link-broken", 1, 6)
    assert [(hint.kind, dict(hint.details)) for hint in found.hints] == [("index-gap", {"expected": 5, "found": 6})]
    with pytest.raises(BrokenLedgerError) as raised:
        checkpoint(skipped, after=pruned.notes["anchor"])
    assert raised.value.first_break == found.first_break
    with pytest.raises(BrokenLedgerError):
        prove_inclusion(skipped, 7, checkpoint=pruned.notes["whole"], after=pruned.notes["anchor"])
