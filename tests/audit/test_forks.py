"""forks: a ledger that several processes wrote, each with a recorder of its own
on one file, audited as a tree of chains by audit(), checkpoint() and entries()
as the tool's --forks does, while `intact` stays the module's verdict."""

import json
import multiprocessing
import subprocess

import pytest

from quorvel_ledger_audit import BrokenLedgerError, audit, checkpoint, entries
from quorvel_ledger_rs import QuorvelRecorder

# Each worker's number of commits: every branch's length tells its worker.
COMMITS = (5, 7, 9, 11)


def _worker(path, name, commits, opened):
    recorder = QuorvelRecorder(path)
    opened.wait()  # every recorder starts from the genesis head, then all append at once
    for number in range(commits):
        recorder.commit_truth(name, float(number), "{} {}".format(name, number))


@pytest.fixture(scope="module")
def several_writers(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("forks") / "workers.jsonl")
    context = multiprocessing.get_context("fork")
    opened = context.Barrier(len(COMMITS))
    workers = [context.Process(target=_worker, args=(path, "worker{}".format(k), commits, opened))
               for k, commits in enumerate(COMMITS)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(60)
        assert worker.exitcode == 0
    return path


def run_tool(tool, *args):
    return subprocess.run([tool] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=60)


def test_a_ledger_of_several_processes_is_a_tree_of_their_chains(tool, several_writers):
    path = several_writers
    assert not QuorvelRecorder(path).verify_integrity()

    plain = run_tool(tool, "verify", "--json", path)
    assert plain.returncode == 1
    report = json.loads(plain.stdout)
    assert report["status"] == "broken" and report["break"]["class"] == "link-broken"
    assert "fork" in [hint["kind"] for hint in report["hints"]]

    forked = run_tool(tool, "verify", "--forks", "--json", path)
    assert forked.returncode == 0, forked.stdout
    report = json.loads(forked.stdout)
    assert report["status"] == "intact" and report["entries"] == sum(COMMITS)
    forks = report["forks"]
    assert forks["branches"] == len(COMMITS) and forks["unlisted"] == 0
    assert sorted(head["entries"] for head in forks["heads"]) == list(COMMITS)
    lines = open(path, encoding="utf-8").read().splitlines()
    for head in forks["heads"]:
        entry = json.loads(lines[head["line"] - 1])
        # A worker's last commit heads its branch, which holds all its commits.
        assert (entry["signature"], entry["index"]) == (head["signature"], head["index"])
        assert entry["payload"].endswith(" {}".format(head["entries"] - 1))

    result = audit(path, forks=True)
    assert result.to_dict() == report
    assert (result.ok, result.status, result.intact) == (True, "intact", False)
    assert result.forks is not None and result.forks.branches == len(COMMITS)
    assert [head._asdict() for head in result.forks.heads] == forks["heads"]
    assert audit(path).forks is None and not audit(path).ok

    text = run_tool(tool, "verify", "--forks", path).stdout
    assert text.startswith("{}: intact as a tree of 4 branches (--forks): {} entries".format(
        path, sum(COMMITS)))
    assert "  not one chain: verify_integrity() calls it broken at line {}, the first fork\n".format(
        forks["first_fork_line"]) in text


def test_checkpoint_and_entries_of_a_tree_are_the_tools(tool, several_writers):
    path = several_writers
    made = run_tool(tool, "checkpoint", "--forks", path)
    assert made.returncode == 0, made.stderr
    assert checkpoint(path, forks=True).text == made.stdout
    with pytest.raises(BrokenLedgerError) as raised:
        checkpoint(path)
    assert raised.value.first_break.kind == "link-broken"

    exported = run_tool(tool, "export", "--forks", path)
    assert exported.returncode == 0, exported.stderr
    records = [json.loads(line) for line in exported.stdout.splitlines()]
    given = list(entries(path, forks=True))
    assert [(entry.line, entry.signature) for entry in given] == \
        [(record["line"], record["signature"]) for record in records]
    assert len(given) == sum(COMMITS)


def test_a_link_older_than_the_window(tool, tmp_path):
    path = str(tmp_path / "late.jsonl")
    first = QuorvelRecorder(path)
    first.commit_truth("alice", 1.0, "a1")
    late = QuorvelRecorder(path)  # its head is alice's first entry
    first.commit_truth("alice", 2.0, "a2")
    first.commit_truth("alice", 3.0, "a3")
    late.commit_truth("bob", 4.0, "b1")  # on line 4, a branch off line 1

    assert audit(path, forks=True, fork_window=3).ok
    result = audit(path, forks=True, fork_window=2)
    assert result.to_dict() == json.loads(
        run_tool(tool, "verify", "--forks", "--fork-window", "2", "--json", path).stdout)
    found = result.first_break
    assert (found.kind, found.line, found.details["linked_line"], found.details["window"]) == \
        ("link-too-old", 4, 1, 2)
    first_line = run_tool(tool, "verify", "--forks", "--fork-window", "2", path).stdout.split("\n")[0]
    assert first_line.endswith("link too old: links to line 1, older than the last 2 entries "
                               "(--fork-window)")
    with pytest.raises(BrokenLedgerError) as raised:
        list(entries(path, forks=True, fork_window=2))
    assert str(raised.value) == first_line
    assert raised.value.first_break == found


@pytest.mark.parametrize("call, error, message", [
    (lambda path: audit(path, fork_window=5), ValueError, "fork_window is the window of forks"),
    (lambda path: audit(path, forks=True, fork_window=0), ValueError,
     "fork_window takes a whole number from 1 to 16777216, not 0"),
    (lambda path: checkpoint(path, forks=True, fork_window=16777217), ValueError,
     "fork_window takes a whole number from 1 to 16777216, not 16777217"),
    (lambda path: audit(path, forks=1), TypeError, "forks must be bool, not int"),
    (lambda path: audit(path, forks=True, fork_window="5"), TypeError,
     "fork_window must be int, not str"),
    (lambda path: entries(path, verified=False, forks=True), ValueError,
     "forks judges links: it needs verified"),
    (lambda path: audit([path], forks=True), ValueError, "forks does not combine with segments yet"),
    (lambda path: audit(path, forks=True, all=True), ValueError,
     "forks does not combine with all yet"),
    (lambda path: audit(path, forks=True, after=path), ValueError,
     "forks does not combine with after yet"),
    (lambda path: checkpoint([path], forks=True), ValueError,
     "forks does not combine with segments yet"),
    (lambda path: checkpoint(path, forks=True, after=path), ValueError,
     "forks does not combine with after yet"),
    (lambda path: entries([path], forks=True), ValueError,
     "forks does not combine with segments yet"),
])
def test_fork_arguments_are_checked(tmp_path, call, error, message):
    path = str(tmp_path / "one.jsonl")
    QuorvelRecorder(path).commit_truth("alice", 1.0, "x")
    with pytest.raises(error) as raised:
        call(path)
    assert str(raised.value) == message
