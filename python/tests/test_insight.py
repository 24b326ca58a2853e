"""tarvo.stats / tarvo.robot_stats from records, and tarvo.rerun against one."""

import json

import pytest

import tarvo
from conftest import chasers, tarvo_match  # noqa: F401  (fixture)
from strategies import Chaser

SECONDS = 30


class ChangedChaser(Chaser):
    """The chaser with one answer changed: robot 2's at one decision cycle."""

    def __init__(self, team, at_tick):
        super().__init__(team)
        self.at_tick = at_tick
        self.cycle = 0

    def decide(self, robot, view):
        if robot == 1:
            self.cycle += 1
        if self.cycle * 100 == self.at_tick and robot == 2:
            return tarvo.ACTION_DRIVE, 1234, 0
        return super().decide(robot, view)


@pytest.fixture
def recorded(tmp_path, chasers):  # noqa: F811
    paths = []
    for seed in (1, 2):
        m = tarvo.Match(team1=chasers[0], team2=Chaser(2), seed=seed)
        m.run(seconds=SECONDS)
        path = tmp_path / ("match-%d.tarvo" % seed)
        m.record(str(path))
        paths.append((str(path), m))
    return paths


def test_stats_of_many_records_are_a_frame_with_the_matches_figures(recorded, tmp_path):
    frame = tarvo.stats(tmp_path)  # a folder: its records in name order
    assert list(frame["source"]) == [p for p, _ in recorded for _team in (1, 2)]
    assert list(frame["team"]) == [1, 2, 1, 2]
    for i, (path, m) in enumerate(recorded):
        rows = frame[frame["source"] == path].set_index("team")
        assert rows.loc[1, "goals"] == m.score[0] and rows.loc[2, "goals"] == m.score[1]
        assert rows.loc[1, "module"] == "libtarvo_chaser1.so"
        assert 0 <= rows.loc[1, "possession"] <= 1
        assert rows.loc[1, "contacts"] >= rows.loc[1, "touches"] > 0

    # The same figures as the runner's own re-play.
    line = json.loads(tarvo_match("--replay", recorded[0][0], "--stats", "--json")[0])
    first = tarvo.stats(recorded[0][0])
    assert first.drop(columns=["source", "match", "seed", "module"]).to_dict("records") == \
        line["stats"]["teams"]

    # The events too, from the same code path: each team's touches and
    # shots are its events of those kinds.
    events = tarvo.events(recorded[0][0])
    assert events[["tick", "kind", "team", "robot", "outcome"]].to_dict("records") == \
        line["stats"]["events"]
    assert list(events["tick"]) == sorted(events["tick"])
    for team in (1, 2):
        mine = events[events["team"] == team]
        assert (mine["kind"] == "touch").sum() == line["stats"]["teams"][team - 1]["touches"]
        assert (mine["kind"] == "shot").sum() == line["stats"]["teams"][team - 1]["shots"]
    assert (events["time"] == events["tick"] / tarvo.TICKS_PER_SECOND).all()

    robots = tarvo.robot_stats([p for p, _ in recorded])
    assert len(robots) == 12
    for _, r in robots.iterrows():
        assert r["heat"].shape == (9, 13)
        assert r["heat"].sum() == SECONDS * tarvo.TICKS_PER_SECOND
        assert r["own_third_ticks"] + r["middle_third_ticks"] + r["attacking_third_ticks"] == \
            SECONDS * tarvo.TICKS_PER_SECOND


def test_the_log_is_the_runners_log_as_a_frame_filtered_the_same(recorded):
    path, m = recorded[0]
    lines = [json.loads(x) for x in tarvo_match("--replay", path, "--log", "--json")]
    frame = tarvo.log(path)
    assert list(frame.columns) == list(tarvo.insight.LOG_COLUMNS)
    assert list(frame["line"]) == [x["line"] for x in lines]
    assert list(frame["tick"]) == sorted(frame["tick"])
    cycles = frame[frame["kind"] == "cycle"]
    assert len(cycles) == 6 * SECONDS * tarvo.TICKS_PER_SECOND // 100
    # Robot 2 of a cycle starts from robot 1's outputs of that cycle.
    one = cycles[(cycles["team"] == 1) & (cycles["robot"] == 1)].set_index("tick")
    two = cycles[(cycles["team"] == 1) & (cycles["robot"] == 2)].set_index("tick")
    assert (two["held_from"] == 1).all()
    assert (two["held_speed"] == one["speed"]).all() and (two["held_turn"] == one["turn"]).all()
    goals = frame[frame["kind"] == "goal"]
    assert len(goals) == sum(m.score)
    events = tarvo.events(path)
    touches = frame[frame["kind"] == "touch"]
    assert list(touches["tick"]) == list(events[events["kind"] == "touch"]["tick"])

    mine = tarvo.log(path, team=2, robot=3, kinds=["cycle", "goal"])
    filtered = [json.loads(x)["line"] for x in
                tarvo_match("--replay", path, "--log", "--json", "--team", "2", "--robot", "3",
                            "--kind", "cycle,goal")]
    assert list(mine["line"]) == filtered
    assert set(mine["kind"]) <= {"cycle", "goal"} and (mine[mine["kind"] == "cycle"]["team"] == 2).all()
    assert len(tarvo.log(path, text="POSSESSION")) == (frame["kind"] == "possession").sum()
    with pytest.raises(ValueError, match="kind 'nothing'"):
        tarvo.log(path, kinds=["nothing"])
    with pytest.raises(ValueError, match="robot"):
        tarvo.log(path, robot=4)


def test_stats_refuse_a_file_that_is_not_a_record(tmp_path):
    bad = tmp_path / "bad.tarvo"
    bad.write_bytes(b"not a record")
    with pytest.raises(ValueError, match="bad.tarvo"):
        tarvo.stats([bad])


def test_rerun_agrees_with_the_recorded_teams_and_finds_a_changed_decision(recorded, chasers):  # noqa: F811
    path, _ = recorded[0]
    cycles = SECONDS * tarvo.TICKS_PER_SECOND // 100
    same = tarvo.rerun(path, 1, chasers[0])
    assert same["agrees"] and same["cycles"] == cycles and same["differences"] == []
    assert tarvo.rerun(path, 2, Chaser(2))["agrees"]

    changed = tarvo.rerun(path, 2, ChangedChaser(2, at_tick=1300))
    assert not changed["agrees"]
    assert changed["differing_cycles"] == 1 and changed["cycles"] == cycles
    (d,) = changed["differences"]
    assert (d["tick"], d["kind"], d["robot"]) == (1300, "decision", 2)
    assert d["answered"] == {"action": 0, "speed": 1234, "turn": 0}
    assert d["recorded"] != d["answered"]

    first = tarvo.rerun(path, 2, ChangedChaser(2, at_tick=1300), all=False)
    assert first["stopped_at_first"] and first["cycles"] == 13


def test_rerun_shows_a_module_that_played_its_other_side_the_field_it_saw(tmp_path, chasers):  # noqa: F811
    # Each chaser on the other's side: both see the field turned round.
    m = tarvo.Match(team1=chasers[1] + ":2", team2=chasers[0] + ":1", seed=3)
    m.run(seconds=5)
    path = str(tmp_path / "turned.tarvo")
    m.record(path)
    header = tarvo.read_record(path)["header"]
    assert (header["team1_own"], header["team2_own"]) == (2, 1)
    found = tarvo.rerun(path, 1, chasers[1])  # the side the record says
    assert found["agrees"] and found["own_side"] == 2 and found["recorded_own_side"] == 2, found
    assert tarvo.rerun(path, 2, chasers[0] + ":1", isolated=True, budget_ms=5000, hard_limit_ms=10000)["agrees"]
    wrong = tarvo.rerun(path, 1, chasers[1] + ":1", all=False)
    assert not wrong["agrees"] and (wrong["own_side"], wrong["recorded_own_side"]) == (1, 2)


def test_rerun_in_a_module_host_agrees_too(recorded, chasers):  # noqa: F811
    path, _ = recorded[0]
    found = tarvo.rerun(path, 1, chasers[0], isolated=True, budget_ms=5000, hard_limit_ms=10000)
    assert found["agrees"], found


def test_the_report_shows_possession_shots_and_heat_maps_of_lines_with_stats(recorded):
    from tarvo import report
    played = [json.loads(tarvo._core.replay_stats_json(p)) for p, _ in recorded]
    page = report.render(played, [], {1: "chaser", 2: "python"}, "x.jsonl")
    assert page.count("data:image/png;base64,") == 6  # the four plots, shots, heat maps
    assert "team (2 matches with statistics)" in page
    share = sum(m["stats"]["teams"][0]["possession"] for m in played) / 2
    assert "<th>chaser</th><td>%.1f %%</td>" % (100 * share) in page
    # Without statistics the page is as before.
    for m in played:
        del m["stats"]
    assert report.render(played, [], {1: "a", 2: "b"}, "x").count("data:image/png;base64,") == 4
