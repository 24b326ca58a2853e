"""The league's ratings: intervals that follow the pair scores' own spread,
checked for coverage on synthetic leagues (no matches played); rating
differences and the chance that one module is the stronger; the prior's
pull; open sides for a module that won everything; and the warning for a
module whose results follow the side it plays on."""

import json
import shutil

import numpy as np
import pytest

import tarvo
from tarvo import league
from tarvo.league import ratings


def synthetic_league(true_elo, pairs, draws, rng):
    """Pair scores of a league whose modules have these true ratings: each
    pair two independent legs, each won, drawn (share `draws`) or lost so
    that a leg's expected score is the Bradley-Terry one. Pair scores then
    vary a fraction of a coin flip's spread, as real leagues' do."""
    scores = []
    for i in range(len(true_elo)):
        for j in range(i + 1, len(true_elo)):
            p = 1 / (1 + 10 ** (-(true_elo[i] - true_elo[j]) / 400))
            d = min(draws, 2 * min(p, 1 - p))
            legs = rng.choice([1.0, 0.5, 0.0], size=(pairs, 2), p=[p - d / 2, d, 1 - p - d / 2])
            scores += [(i, j, float(s)) for s in legs.mean(axis=1)]
    return scores


def covers(low, high, value):
    return (low is None or low <= value) and (high is None or value <= high)


# Leagues as they come: a spread of modules at the default 10 pairs and at
# 20, few pairs among many modules, strong modules whose ratings the prior
# pulls in, and even modules with few draws.
LEAGUES = [([-150, -30, 40, 140], 20, 0.5), ([-300, 0, 300], 10, 0.5), ([-100, -50, 0, 30, 60, 120], 5, 0.6),
           ([-50, 0, 50], 10, 0.7), ([0, 0, 0, 0], 10, 0.2)]


@pytest.mark.parametrize("true_elo, pairs, draws", LEAGUES)
def test_intervals_cover_the_true_ratings_and_differences_95_percent_of_the_time(true_elo, pairs, draws):
    # 400 leagues each: the coverage of 95 % intervals is within 0.93..0.98
    # (the binomial spread of 400 leagues of several ratings is about 1 %;
    # the bounds leave room for the fit's own approximation). The intervals
    # of the coin-flip model cover nearly always, because they are far too
    # wide: the robust ones are at least 1.4 times narrower.
    true = np.array(true_elo, dtype=float) - np.mean(true_elo)
    rng = np.random.default_rng(len(true) * 100 + pairs)
    ids = list(range(len(true)))
    hits = diff_hits = total = diff_total = 0
    robust_width = binomial_width = 0.0
    for _ in range(400):
        scores = synthetic_league(true, pairs, draws, rng)
        r = ratings.Ratings(ids, scores)
        binomial = ratings.fit_ratings(ids, scores, variance="binomial")
        for k in ids:
            o = r.of(k)
            hits += covers(o["low"], o["high"], true[k])
            total += 1
            robust_width += o["interval"]
            binomial_width += binomial[k][1]
            for j in ids:
                if j > k:
                    d = r.difference(k, j)
                    diff_hits += covers(d["low"], d["high"], true[k] - true[j])
                    diff_total += 1
    assert 0.93 <= hits / total <= 0.98
    assert 0.93 <= diff_hits / diff_total <= 0.98
    assert binomial_width > 1.4 * robust_width


def test_differences_and_the_chance_one_module_is_stronger():
    rng = np.random.default_rng(5)
    scores = synthetic_league(np.array([-120.0, 0.0, 120.0]), 10, 0.5, rng)
    r = ratings.Ratings([0, 1, 2], scores)
    for a, b in ((0, 1), (1, 2), (0, 2)):
        d, back = r.difference(a, b), r.difference(b, a)
        assert d["difference"] == pytest.approx(r.of(a)["elo"] - r.of(b)["elo"])
        assert back["difference"] == pytest.approx(-d["difference"])
        assert d["better"] + back["better"] == pytest.approx(1)
        assert d["low"] < d["difference"] < d["high"]
    # An interval above 0 goes with a chance beyond 97.5 %, one below with
    # one under 2.5 %.
    for a in range(3):
        for b in range(3):
            if a != b:
                d = r.difference(a, b)
                assert d["better"] > 0.975 if d["low"] > 0 else d["better"] < 0.025 if d["high"] < 0 else True
    assert r.difference(2, 0)["better"] > 0.99


def test_the_prior_pulls_ratings_in_and_a_module_that_won_everything_is_open_above():
    # Two modules 600 Elo apart, 10 pairs at the expected score each: the
    # virtual drawn pair pulls each rating in from +-300.
    p = 1 / (1 + 10 ** (-600 / 400))
    r = ratings.Ratings([1, 2], [(1, 2, p)] * 10)
    one = r.of(1)
    assert one["prior_pull"] == pytest.approx(one["elo"] - 300, abs=2)  # the trace left pulls 1.4
    assert -100 < one["prior_pull"] < -50
    assert covers(one["low"], one["high"], 300)
    # Ten pairs won of ten: bounded below, open above; no rating without
    # the prior.
    r = ratings.Ratings([1, 2], [(1, 2, 1.0)] * 10)
    one, two = r.of(1), r.of(2)
    assert one["low"] > 0 and one["high"] is None and one["prior_pull"] is None
    assert two["low"] is None and two["high"] < 0
    assert r.difference(1, 2)["high"] is None and r.difference(1, 2)["better"] > 0.999
    # Pairs with no spread at all (a module against its twin): an interval
    # of some width, which narrows as the pairs grow.
    ten = ratings.Ratings([1, 2], [(1, 2, 0.5)] * 10).of(1)
    forty = ratings.Ratings([1, 2], [(1, 2, 0.5)] * 40).of(1)
    assert 0 < forty["interval"] < ten["interval"] < 50 and ten["elo"] == 0


@pytest.fixture
def two_modules(tmp_path):
    paths = []
    for name, src in (("a.so", tarvo.shipped_module("ZORVIK1")), ("b.so", tarvo.shipped_module("ZORVIK2"))):
        shutil.copy(src, tmp_path / name)
        paths.append(str(tmp_path / name))
    return paths


def line(match, left, right):
    return json.dumps({"match": match, "score_left": left, "score_right": right})


def test_a_module_that_loses_on_one_side_and_wins_on_the_other_is_warned_of(tmp_path, two_modules, capsys):
    db = tmp_path / "l.sqlite"
    lg = league.League(str(db))
    try:
        ids = [lg.add_entry(league.Entry(p), None) for p in two_modules]
        # Every leg won by whoever plays team 1 (scoring in the left goal is
        # team 1's goal): A wins as team 1, loses as team 2; B likewise.
        lg.store(ids[0], ids[1], 1, [(line(m, 2, 0), True) for m in range(1, 9)])
        data = league.standings(lg)
    finally:
        lg.close()
    warned = "\n".join(data["warnings"])
    assert "a.so lost every match it played as team 2 (4) and won every one as team 1 (4)" in warned
    assert "b.so lost every match it played as team 2 (4)" in warned
    text = league.standings_text(data)
    assert text.count("warning: ") == 2
    page = league.standings_html(data)
    assert "<h2>Warnings</h2>" in page and "<h2>Rating differences</h2>" in page
    # Every pair a draw by points: the ratings see no difference.
    assert all(abs(r["elo"]) < 1e-9 for r in data["table"])
    # A module that wins on both sides is not warned of.
    lg = league.League(str(db))
    try:
        lg.store(ids[0], ids[1], 1, [(line(m, 2, 0) if m % 2 else line(m, 0, 2), True) for m in range(1, 9)])
        assert league.standings(lg)["warnings"] == []
    finally:
        lg.close()
