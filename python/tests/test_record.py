import pathlib

import pytest

import tarvo
from conftest import tarvo_match
from strategies import Chaser


def test_a_match_records_what_the_runner_records(tmp_path):
    # Same seed, same teams: the same record as tarvo-match --record, entry
    # for entry and hash for hash (only the recording program differs).
    m = tarvo.Match(tarvo.ZORVIK1, tarvo.ZORVIK2, seed=31)
    m.run(seconds=45)
    m.record(tmp_path / "py.tarvo")
    [line] = tarvo_match("--team1", tarvo.ZORVIK1, "--team2", tarvo.ZORVIK2, "--seed", "31",
                         "--seconds", "45", "--record", str(tmp_path / "runner"), "--json")
    ours = tarvo.read_record(tmp_path / "py.tarvo")
    theirs = tarvo.read_record(tmp_path / "runner" / "match-1.tarvo")
    assert ours["header"].pop("program") == "python"
    assert theirs["header"].pop("program") == "tarvo-match"
    assert ours == theirs
    # The end's hash binds the world's to the header and the result; the
    # re-plays below check it.
    end = dict(ours["entries"][-1])
    assert end.pop("hash") not in (0, m.hash())
    assert end == {"kind": "end", "tick": 90000, "overruns": (0, 0)}
    assert m.result_json() == line
    # And the runner replays it with no module.
    replayed = line[:-1] + ',"replayed":true}'
    assert tarvo_match("--replay", str(tmp_path / "py.tarvo"), "--json") == [replayed]
    assert tarvo.replay(tmp_path / "py.tarvo") == line


def test_record_part_way_then_play_on_and_branch(tmp_path, chasers):
    m = tarvo.Match(Chaser(1), chasers[1], seed=2)
    m.run(seconds=3)
    state = m.save()
    m.record(tmp_path / "early.tarvo")
    m.run(seconds=7)
    m.record(tmp_path / "late.tarvo")
    late_line = m.result_json()
    assert tarvo.replay(tmp_path / "late.tarvo") == late_line
    # A branch from the saved state records only its own history.
    m.restore(state)
    m.run(seconds=7)
    m.record(tmp_path / "branch.tarvo")
    assert tarvo.read_record(tmp_path / "branch.tarvo") == tarvo.read_record(tmp_path / "late.tarvo")
    early = tarvo.read_record(tmp_path / "early.tarvo")
    assert early["header"]["ticks"] == 6000 and early["header"]["team1"]["name"] == "python:Chaser"
    assert tarvo.replay(tmp_path / "early.tarvo").count('"ticks":6000') == 1


def test_records_refused_or_missing(tmp_path):
    m = tarvo.Match(record=False)
    with pytest.raises(Exception, match="keeps no record"):
        m.record(tmp_path / "x.tarvo")
    (tmp_path / "bad.tarvo").write_bytes(b"not a record")
    with pytest.raises(ValueError, match="bad.tarvo"):
        tarvo.replay(tmp_path / "bad.tarvo")
    with pytest.raises(OSError):
        tarvo.Match().record(tmp_path / "no" / "such" / "dir.tarvo")


def test_a_match_stopped_by_a_failing_team_is_recorded_only_after_restore(tmp_path):
    class FailsOnce(tarvo.Strategy):
        calls = 0

        def place(self, robot, kind, x, y, heading):
            return None

        def decide(self, robot, view):
            FailsOnce.calls += 1
            if FailsOnce.calls == 50:
                raise KeyError("boom")
            return tarvo.ACTION_DRIVE, 300, None

    m = tarvo.Match(team2=FailsOnce(), seed=1)
    m.run(seconds=0.5)
    saved = m.save()
    with pytest.raises(tarvo.TeamError):
        m.run(seconds=5)
    with pytest.raises(RuntimeError, match="restore"):
        m.record(tmp_path / "failed.tarvo")
    assert not (tmp_path / "failed.tarvo").exists()
    m.restore(saved)
    m.record(tmp_path / "saved.tarvo")
    assert tarvo.replay(tmp_path / "saved.tarvo").count('"ticks":1000') == 1


FROZEN = pathlib.Path(__file__).resolve().parents[2] / "tests" / "record" / "frozen"


@pytest.mark.parametrize("name", ["v1-shipped", "v1-goals-fouls", "v1-presses", "v1-forfeit",
                                  "v2-shipped", "v2-goals-fouls", "v2-presses", "v2-forfeit",
                                  "v2-incomplete"])
def test_records_of_every_version_read_and_replay_as_when_they_were_made(name):
    path = FROZEN / f"{name}.tarvo"
    record = tarvo.read_record(path)
    assert record["header"]["format_version"] == int(name[1])
    assert record["complete"] == (name != "v2-incomplete")
    kinds = [e["kind"] for e in record["entries"]]
    assert kinds[0] == "press" and (kinds[-1] == "end") == record["complete"]
    # tarvo-match --replay --json adds "replayed" to the line tarvo.replay gives.
    line = tarvo.replay(path)
    want = (FROZEN / f"{name}.json").read_text().replace(',"replayed":true', "").rstrip("\n")
    assert line == want


def test_a_match_saved_and_restored_at_a_hash_tick_records_a_match_that_replays(tmp_path):
    # Saved right after the world hash of tick 4000, played on past later
    # hashes, then put back: the record holds that hash once and re-plays.
    m = tarvo.Match(tarvo.ZORVIK1, tarvo.ZORVIK2, seed=8)
    m.step(4000)
    saved = m.save()
    m.step(5000)
    m.restore(saved)
    m.step(3000)
    m.record(tmp_path / "restored.tarvo")
    entries = tarvo.read_record(tmp_path / "restored.tarvo")["entries"]
    assert [e["tick"] for e in entries if e["kind"] == "hash"] == [2000, 4000, 6000]
    assert tarvo.replay(tmp_path / "restored.tarvo") == m.result_json()
    # Restored at the hash tick and recorded there, before any further tick.
    m.restore(saved)
    m.record(tmp_path / "at-hash.tarvo")
    assert tarvo.replay(tmp_path / "at-hash.tarvo") == m.result_json()
