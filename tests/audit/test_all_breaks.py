"""audit(all=True): every break of a ledger, as `quorvel-ledger verify --all` reports it."""

import json
import random
import subprocess
import warnings

import pytest

from cases import BASE, CASES, EDITED, Scratch
from ledgers import join
from test_mutated import mutate
from quorvel_ledger_audit import Break, BreakSummary, audit


def tool_all_report(tool, path, options, jobs, max_breaks):
    args = [tool, "verify", "--json", "--all", "--max-breaks", str(max_breaks), "--jobs", str(jobs)]
    for name in ("since", "pub"):
        if name in options:
            args += ["--" + name, options[name]]
    args += ["--" + name for name in ("strict", "live") if options.get(name)]
    done = subprocess.run(args + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


def audit_quietly(path, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return audit(path, **options)


def assert_records_match(result):
    """breaks and break_summary say what the report's "all_breaks" says."""
    every = result.to_dict().get("all_breaks")
    if every is None:
        assert (result.breaks, result.break_summary) == ((), None)
        return
    assert len(result.breaks) == len(every["breaks"])
    for found, member in zip(result.breaks, every["breaks"]):
        rest = dict(member)
        assert (found.kind, found.line, found.offset, found.index) == (
            rest.pop("class"), rest.pop("line", None), rest.pop("offset", None),
            rest.pop("index", None))
        assert found.details == rest
    summary = result.break_summary
    assert (summary.count, dict(summary.by_class), summary.listed_all, summary.last_line,
            [list(r) for r in summary.verified], summary.error) == \
        (every["count"], every["by_class"], every["listed_all"], every["last_line"],
         every["verified"], every.get("error"))


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_every_case_matches_the_tool_and_adds_only_its_section(tmp_path, tool, case):
    path, options = case.make(Scratch(tmp_path, tool))
    plain = audit_quietly(path, **options)
    for jobs in (1, 2):
        every = audit_quietly(path, jobs=jobs, all=True, max_breaks=3, **options)
        assert every.to_dict() == tool_all_report(tool, path, options, jobs, 3)
        rest = every.to_dict()
        rest.pop("all_breaks", None)
        assert rest == plain.to_dict()
        assert_records_match(every)
        # Only a broken ledger whose walk ran gets the section, its first break among the listed.
        if every.break_summary is not None:
            assert every.first_break in every.breaks
        else:
            assert every.status == "intact" or every.first_break.kind == "checkpoint-signature"


def test_an_edit_and_a_line_that_is_not_an_entry(tmp_path):
    path = str(tmp_path / "ledger.jsonl")
    lines = EDITED.split(b"\n")
    with open(path, "wb") as out:
        out.write(b"\n".join(lines[:5] + [b"}{"] + lines[5:]))
    found = audit(path, all=True)
    assert [(b.kind, b.line) for b in found.breaks] == [("content-altered", 4), ("not-an-entry", 6)]
    assert found.breaks[0] == found.first_break
    assert found.break_summary == BreakSummary(
        2, {"content-altered": 1, "not-an-entry": 1}, True, 7, ((1, 3), (5, 5), (7, 7)), None)
    limited = audit(path, all=True, max_breaks=1)
    assert limited.breaks == found.breaks[:1]
    assert isinstance(limited.breaks[0], Break)
    assert limited.break_summary == BreakSummary(
        2, {"content-altered": 1, "not-an-entry": 1}, False, 7, ((1, 3),), None)
    assert (audit(path).breaks, audit(path).break_summary) == ((), None)
    intact = str(tmp_path / "intact.jsonl")
    with open(intact, "wb") as out:
        out.write(join(BASE))
    assert (audit(intact, all=True).breaks, audit(intact, all=True).break_summary) == ((), None)


def test_randomly_damaged_ledgers(tmp_path, tool):
    pick = random.Random(20261212)
    path = str(tmp_path / "ledger.jsonl")
    for round_number in range(150):
        data = join(BASE, "\r\n" if pick.randrange(4) == 0 else "\n")
        for _ in range(1 + pick.randrange(4)):
            data = mutate(data, pick)
        with open(path, "wb") as out:
            out.write(data)
        jobs = 1 + round_number % 2
        found = audit(path, jobs=jobs, all=True, max_breaks=2)
        assert found.to_dict() == tool_all_report(tool, path, {}, jobs, 2), data
        assert_records_match(found)


@pytest.mark.parametrize("value, error, message", [
    (0, ValueError, "max_breaks takes a whole number from 1 to 100000, not 0"),
    (100001, ValueError, "max_breaks takes a whole number from 1 to 100000, not 100001"),
    (True, TypeError, "max_breaks must be int, not bool"),
    ("5", TypeError, "max_breaks must be int, not str"),
])
def test_max_breaks_is_checked(tmp_path, value, error, message):
    path = str(tmp_path / "ledger.jsonl")
    with open(path, "wb") as out:
        out.write(join(BASE))
    with pytest.raises(error) as raised:
        audit(path, all=True, max_breaks=value)
    assert str(raised.value) == message


def test_all_is_a_flag(tmp_path):
    path = str(tmp_path / "ledger.jsonl")
    with open(path, "wb") as out:
        out.write(join(BASE))
    with pytest.raises(TypeError) as raised:
        audit(path, all=1)
    assert str(raised.value) == "all must be bool, not int"
