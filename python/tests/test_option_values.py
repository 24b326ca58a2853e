"""Shared options at values other than their defaults, each seen in the
match or the run it governs, and re-runs of a match other than the first."""
import json
import math
import os
import subprocess

import pytest

import tarvo
from conftest import BIN_DIR

HOSTILE = os.environ.get("TARVO_HOSTILE_MODULE_DIR", "")


def runner(*args, code=0):
    r = subprocess.run([os.path.join(BIN_DIR, "tarvo-match"), *args], capture_output=True, text=True)
    assert r.returncode == code, r.stderr
    return r.stdout.splitlines()


def test_the_sequential_tests_bounds_follow_alpha_and_beta_each():
    # alpha and beta apart, so that a bound built with them exchanged shows.
    alpha, beta = 0.01, 0.2
    want = (math.log(beta / (1 - alpha)), math.log((1 - beta) / alpha))
    z1, z2 = tarvo.shipped_module("ZORVIK1"), tarvo.shipped_module("ZORVIK2")
    end = json.loads(runner("--sprt", z1, z2 + ":2", "--alpha", str(alpha), "--beta", str(beta),
                            "--max-pairs", "1", "--ticks", "10", "--seed", "1", "--in-process", "--json")[-1])
    assert (end["lower"], end["upper"]) == pytest.approx(want, abs=1e-4)
    from tarvo import _core
    state = _core.sprt_state([0, 0, 1, 0, 0], alpha=alpha, beta=beta)
    assert (state["lower"], state["upper"]) == pytest.approx(want, abs=1e-9)


def test_the_overrun_limit_reaches_the_match():
    """A module late in every cycle (30 ms of processor time against a 20 ms
    budget) forfeits once it has made 100 calls by the default rule (more
    than 50 %), and under --overrun-limit 99 (100 % is more than 99 %), and
    plays on to the end under --overrun-limit 100."""
    slow = os.path.join(HOSTILE, "libhostile_slow.so")
    if not os.path.exists(slow):
        pytest.skip("hostile modules not built")
    args = ("--team1", slow, "--ticks", "10100", "--seed", "1", "--json", "--budget-ms", "20",
            "--hard-limit-ms", "10000")
    results = {limit: json.loads(runner(*args, *(("--overrun-limit", limit) if limit else ()))[0])
               for limit in (None, "99", "100")}
    assert results[None]["forfeit"]["team"] == 1 and "overran" in results[None]["forfeit"]["reason"]
    assert results["99"]["forfeit"]["team"] == 1
    assert "forfeit" not in results["100"] and results["100"]["ticks"] == 10100
    assert results["100"]["overruns"][0] == 101


def test_a_rerun_of_the_third_match_reads_the_third_matchs_clock(tmp_path):
    """ZORVIK2 seeds its random walk from the time of day, so its answers in
    match 3 are not those of match 1; asked again beside match 3's record on
    match 3's clock it answers as it did."""
    z2 = tarvo.shipped_module("ZORVIK2")
    runner("--matches", "3", "--seed", "9", "--ticks", "4000", "--record", str(tmp_path), "--in-process")

    def answers(n):
        entries = tarvo.read_record(str(tmp_path / ("match-%d.tarvo" % n)))["entries"]
        return [e["answers"] for e in entries if e["kind"] == "decide" and e["team"] == 2]

    assert answers(1) != answers(3)
    out = json.loads(runner("--replay", str(tmp_path / "match-3.tarvo"), "--rerun", "2=" + z2, "--json",
                            "--in-process")[0])
    assert out["rerun"]["agrees"] and out["rerun"]["cycles"] == 40
    assert tarvo.rerun(str(tmp_path / "match-3.tarvo"), 2, z2)["agrees"]


def test_exactly_the_overrun_limit_is_not_more_than_it():
    """A module late in every other cycle has overrun in exactly half of its
    calls whenever it has made an even number: "more than 50 %" never holds,
    "more than 49 %" does at its 100th call (the kick-off placement and 99
    decisions, at tick 9900)."""
    late = os.path.join(HOSTILE, "libhostile_late_every_other.so")
    if not os.path.exists(late):
        pytest.skip("hostile modules not built")
    from conftest import module_path
    args = ("--team1", late, "--team2", module_path("tarvo_sides_module"), "--ticks", "12000", "--seed", "1",
            "--json", "--budget-ms", "20", "--hard-limit-ms", "10000")
    at50 = json.loads(runner(*args, "--overrun-limit", "50")[0])
    assert "forfeit" not in at50 and at50["overruns"][0] == 60
    at49 = json.loads(runner(*args, "--overrun-limit", "49")[0])
    assert at49["forfeit"]["team"] == 1 and at49["forfeit"]["tick"] == 9900
    assert at49["overruns"][0] == 50
