"""Scenarios from Python: the file read by the core's one reader, a match
from one as tarvo-match plays it (same end hash), and reset's "scenario"."""
import json
import os

import numpy as np
import pytest

import tarvo
from conftest import tarvo_match

MOMENT = {
    "tarvo_scenario": 1, "start": "play_on", "seed": 23,
    "ball": {"x": 1000, "y": 430, "vx": 600, "vy": -50},
    "team1": [{"x": 1260, "y": 450, "heading": 90}, {"x": 800, "y": 550, "heading": 180},
              {"x": 700, "y": 300, "heading": 180}],
    "team2": [{"x": 40, "y": 450, "heading": 90}, {"x": 900, "y": 250, "heading": 0},
              {"x": 400, "y": 650, "heading": 0}],
}


def test_a_scenario_reads_back_with_every_field_and_refuses_a_wrong_one(tmp_path):
    full = tarvo.load_scenario(MOMENT)
    assert full["exact"]["decision_countdown"] == 100
    path = tmp_path / "moment.json"
    tarvo.save_scenario(MOMENT, path)
    assert tarvo.load_scenario(path) == full
    assert tarvo.load_scenario(json.dumps(MOMENT)) == full
    wrong = dict(MOMENT, ball={"x": 1000, "y": 430, "spin": 1})
    with pytest.raises(ValueError, match='unknown field "spin" in ball'):
        tarvo.load_scenario(wrong)


def test_a_match_from_a_scenario_is_the_runners_to_the_last_hash(tmp_path):
    path = tmp_path / "moment.json"
    tarvo.save_scenario(MOMENT, path)
    m = tarvo.Match(scenario=path)
    assert m.seed == 23
    m.run(seconds=15)
    mine = m.record(tmp_path / "python.tarvo")
    line = tarvo_match("--scenario", str(path), "--seconds", "15", "--in-process", "--json",
                       "--record", str(tmp_path / "runs"))[0]
    assert m.result_json() == line
    runner = tarvo.read_record(tmp_path / "runs" / "match-1.tarvo")
    ours = tarvo.read_record(mine)
    # Every press, placement, answer and event alike; the sealed hashes bind
    # the header too, where Python names a shipped module by its file.
    def unsealed(r):
        return [e for e in r["entries"] if e["kind"] not in ("hash", "end")]
    assert unsealed(ours) == unsealed(runner)
    assert ours["entries"][0] == {"kind": "press", "tick": 0, "control": 4}  # the scenario's start
    # The record re-plays from its scenario.
    line = json.loads(tarvo_match("--replay", mine, "--json")[0])
    assert line["scenario"] == "play_on" and line["ticks"] == 30000
    # The same scenario by its dict: the same match.
    again = tarvo.Match(scenario=MOMENT)
    again.run(seconds=15)
    assert again.hash() == m.hash()


def test_reset_starts_an_episode_from_a_scenario_file_or_its_dict(tmp_path):
    import tarvo.env
    path = tmp_path / "moment.json"
    tarvo.save_scenario(MOMENT, path)
    env = tarvo.env.SoccerEnv(seed=23)
    obs, _ = env.reset(options={"scenario": str(path)})
    first = np.array(obs, copy=True)
    kicked_off, _ = env.reset()
    assert not np.array_equal(first, kicked_off)
    obs2, _ = env.reset(options={"scenario": MOMENT})
    assert np.array_equal(first, obs2)
    with pytest.raises(ValueError, match="tarvo_scenario"):
        env.reset(options={"scenario": {"ball": {"x": 1, "y": 1}}})
