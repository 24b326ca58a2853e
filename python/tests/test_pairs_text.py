"""What a sequential test says from Python: infinities that stay apart in
JSON, intervals for samples without spread, the Elo of a stopped test, and
the warning for a module whose side looks wrong."""

import json
import math

import pytest

import tarvo
from tarvo import _core, league, pairs_text


def test_always_winning_and_always_losing_stay_apart():
    wins, losses = _core.estimate_elo([0, 0, 0, 0, 104]), _core.estimate_elo([104, 0, 0, 0, 0])
    assert wins["elo"] == math.inf and wins["high"] == math.inf
    assert losses["elo"] == -math.inf and losses["low"] == -math.inf
    # No spread, yet a bound: 104 pairs won twice put the Elo above +577.
    assert wins["low"] == pytest.approx(577, abs=1) and losses["high"] == pytest.approx(-577, abs=1)
    text = json.dumps(pairs_text.json_safe({"w": wins, "l": losses, "none": _core.estimate_elo([0] * 5)}))
    back = json.loads(text)  # valid JSON: no Infinity, no NaN
    assert back["w"]["elo"] == "inf" and back["l"]["elo"] == "-inf" and back["none"]["elo"] is None
    assert [pairs_text.elo_text(v) for v in (math.inf, -math.inf, 3.04, None)] == ["+inf", "-inf", "+3.0", "-"]


def test_a_stopped_test_reports_the_elo_that_allows_for_the_stop():
    counts = [20, 150, 400, 190, 40]
    seq, fixed = _core.sequential_elo(counts), _core.estimate_elo(counts)
    assert seq["method"] == "stopped test" and fixed["method"] == "fixed sample"
    assert seq["elo"] < fixed["elo"] and seq["high"] - seq["low"] > fixed["high"] - fixed["low"]
    # A module against itself: next to no spread, the fixed-sample figures, not a point.
    self_play = _core.sequential_elo([0, 0, 102, 0, 0])
    assert self_play["method"] == "fixed sample" and self_play["low"] < 0 < self_play["high"]


def test_a_team_2_module_given_as_a_team_1_module_is_warned_about(capsys):
    z1, z2 = tarvo.shipped_module("ZORVIK1"), tarvo.shipped_module("ZORVIK2")
    r = league.sprt(z2, z1, seconds=60, seed=5, jobs=2, isolated=False, max_pairs=12)
    assert r["pentanomial"][0] == r["pairs"] == 12  # every pair lost twice
    assert r["sides"][0]["losses"] == r["sides"][1]["losses"] == 12
    assert len(r["warnings"]) == 1 and "libZORVIK2.so lost every match of 12 pairs" in r["warnings"][0]
    assert r["elo"]["elo"] == -math.inf
    # Given as PATH:2 it is no longer warned about.
    assert league.sprt(z2 + ":2", z1, seconds=60, seed=5, jobs=2, isolated=False, max_pairs=12)["warnings"] == []
    assert league.main(["--sprt", z2, z1, "--seconds", "60", "--in-process", "--json", "--max-pairs", "12",
                        "--seed", "5"]) == 0
    out = capsys.readouterr()
    data = json.loads(out.out)
    assert data["elo"]["elo"] == "-inf" and isinstance(data["elo"]["high"], float)
    assert "warning: libZORVIK2.so lost every match" in out.err
