"""Every front end plays one match the same way.

For each pair of modules below, the same match (seed, match number, length,
limits) is played by tarvo-match, by the first leg of tarvo-match --pairs,
by tarvo.Match, by the Python batch, by the tournament's and by the league's
workers. All of them must give the same line: score, goals, fouls, forfeit
(team and reason), overruns and what the modules drew. The records they write
must re-play to that line too, and an environment whose agent gives team 1's
recorded answers must see the same match. Two modules in hosts of their own
are asked together on either clock, by every front end.
"""
import json
import os
import subprocess

import pytest

import tarvo
from tarvo import league, tournament
from conftest import BIN_DIR, module_path

HOSTILE = os.environ.get("TARVO_HOSTILE_MODULE_DIR", "")
TICKS_PER_SECOND = 2000
EXAMPLES = os.environ.get("TARVO_EXAMPLE_MODULE_DIR", "")


def hostile(name):
    path = os.path.join(HOSTILE, "libhostile_%s.so" % name)
    if not os.path.exists(path):
        pytest.skip("hostile module %s not built" % name)
    return path


def drawing_bot():
    path = os.path.join(EXAMPLES, "libdrawing_bot.so")
    if not os.path.exists(path):
        pytest.skip("the drawing example module is not built")
    return path


# (name, team 1, team 2, seed, ticks, budget ms, hard limit ms). The limits
# are far above what a healthy call takes, so that a loaded machine changes
# nothing, except where a case is about a limit: a slow module's 30 ms of
# processor time against a 20 ms budget (every answer late and counted), and
# a module that never answers against one that crashes in the same tick,
# where the one that failed first forfeits: the crash, seen at once, well
# within the looping module's 1 s hard limit.
CASES = [
    ("shipped", lambda: tarvo.shipped_module("ZORVIK1"), lambda: tarvo.shipped_module("ZORVIK2"), 9, 5999,
     5000, 10000),
    ("drawing", drawing_bot, lambda: tarvo.shipped_module("ZORVIK2"), 5, 3999, 5000, 10000),
    ("loop-against-crash", lambda: hostile("endless_loop"), lambda: hostile("crash_in_acaorobo"), 3, 1999,
     300, 1000),
    ("slow-against-instant", lambda: hostile("slow"), lambda: tarvo.shipped_module("ZORVIK2"), 2, 1999, 20,
     10000),
]
# Lengths end just before a decision tick: an environment pauses before
# each decision, so its episode ends there too. One tick more is a whole
# number of seconds, the desktop's match length.


def played_by_environment(team1, team2, record, seed, ticks, budget, hard):
    import numpy as np
    from tarvo import _core
    entries = tarvo.read_record(str(record))["entries"]
    answers = {e["tick"]: e["answers"] for e in entries if e["kind"] == "decide" and e["team"] == 1}
    env = _core.EnvCore(1, 1, team2, team1, ticks, True, budget, hard)
    env.set_clock("match", seed)
    env.reset()
    done = env.forfeit(0) is not None
    while not done:
        action = np.array(answers.get(env.ticks(0) + 1, [(0, 0, 0)] * 3), dtype=np.int16)
        _, _, _, truncated, terminated = env.step1(action)
        done = truncated or terminated
    left, right = env.score(0)
    events = env.events(0)
    return {"ticks": env.ticks(0), "score_left": left, "score_right": right,
            "goals": [{k: e[k] for k in ("tick", "goal", "team", "robot", "own_goal")}
                      for e in events if e["type"] == "goal"],
            "fouls": [{"tick": e["tick"], "team": e["team"]} for e in events if e["type"] == "foul"],
            "forfeit": env.forfeit(0)}


def without_leg(line):
    m = json.loads(line) if isinstance(line, str) else dict(line)
    for key in ("pair", "leg", "replayed"):
        m.pop(key, None)
    return m


def runner(*args):
    exe = os.path.join(BIN_DIR, "tarvo-match")
    out = subprocess.run([exe, *args], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def replayed(path):
    return without_leg(runner("--replay", str(path), "--json")[0])


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_every_front_end_plays_the_same_match(case, tmp_path):
    _, one, two, seed, ticks, budget, hard = case
    team1, team2 = one(), two()
    limits = ("--budget-ms", str(budget), "--hard-limit-ms", str(hard))
    common = ("--team1", team1, "--team2", team2, "--seed", str(seed), "--ticks", str(ticks), "--json")
    lines = {}
    records = {}

    lines["tarvo-match"] = without_leg(runner(*common, *limits, "--record", str(tmp_path / "batch"))[0])
    records["tarvo-match"] = tmp_path / "batch" / "match-1.tarvo"

    pairs = runner(*common, *limits, "--pairs", "--record", str(tmp_path / "pairs"))
    lines["--pairs leg 1"] = without_leg(pairs[0])
    records["--pairs leg 1"] = tmp_path / "pairs" / "match-1.tarvo"

    m = tarvo.Match(team1, team2, seed=seed, match=1, isolated=True, budget_ms=budget, hard_limit_ms=hard)
    m.step(ticks)
    lines["tarvo.Match"] = without_leg(m.result_json(1))
    m.record(str(tmp_path / "match.tarvo"))
    records["tarvo.Match"] = tmp_path / "match.tarvo"

    from tarvo import _core
    batch = _core.play_matches(team1, team2, ticks, True, "match", seed, 0, 1, 1, True, budget, hard)
    assert batch[0][1]
    lines["Python batch"] = without_leg(batch[0][0])

    settings = {"ticks": ticks, "kickoff": True, "clock": "match", "seed": seed, "isolated": True,
                "budget_ms": budget, "hard_limit_ms": hard}
    chunk = tournament.play_chunk(tournament.Shipment(team1), tournament.Shipment(team2), settings, 0, 1)
    lines["tournament worker"] = without_leg(chunk[0][0])

    part = league.play_part(team1, 1, team2, 2, dict(settings, records=str(tmp_path / "league")), 0, 1)
    lines["league worker"] = without_leg(part[0][0])
    (folder,) = os.listdir(tmp_path / "league")
    records["league worker"] = tmp_path / "league" / folder / "match-1.tarvo"

    want = lines["tarvo-match"]
    for front_end, got in lines.items():
        assert got == want, front_end
    for front_end, path in records.items():
        assert replayed(path) == want, "the record of " + front_end

    # An environment whose agent answers what team 1's module answered plays
    # the same match: the same score, events and forfeit (overruns and
    # drawings are the module's, which the agent stands in for).
    env = played_by_environment(team1, team2, records["tarvo-match"], seed, ticks, budget, hard)
    assert env == {k: want.get(k) for k in env}, "the environment"

    # The desktop, offscreen, plays whole seconds: its record re-plays to
    # tarvo-match's line for a match one tick longer.
    desktop = os.path.join(BIN_DIR, "tarvo")
    if os.path.exists(desktop):
        seconds = (ticks + 1) // TICKS_PER_SECOND
        whole = without_leg(runner(*common[:-3], "--ticks", str(ticks + 1), "--json", *limits)[0])
        env_vars = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        r = subprocess.run([desktop, "--team1", team1, "--team2", team2, "--seed", str(seed), *limits,
                            "--autostart", "--speed", "max", "--quit-after-seconds", str(seconds),
                            "--record", str(tmp_path / "desktop.tarvo")],
                           capture_output=True, text=True, env=env_vars, timeout=120)
        assert r.returncode == 0, r.stderr
        assert replayed(tmp_path / "desktop.tarvo") == whole, "the desktop"

    # What each case is there for, seen in the line they all agree on.
    name = case[0]
    if name == "drawing":
        assert want.get("debug"), "the drawing module's drawings are counted"
    if name == "loop-against-crash":
        assert want["forfeit"]["team"] == 2, "the module that crashed failed first"
    if name == "slow-against-instant":
        assert want["overruns"][0] == 19 and want["overruns"][1] == 0  # each of its 19 cycles


def thinking_spans(record):
    """Each team's thinking in each decision cycle, as the module gave it:
    {(team, tick): (began, ended)} on the machine's monotonic clock."""
    from tarvo import insight
    rows = insight.log(record, kinds=["values"])
    return {(r.team, r.tick): (r.values["began"], r.values["ended"]) for r in rows.itertuples()
            if r.values and "began" in r.values}


def cycles_together(spans, ticks):
    """The cycles in which each team began thinking before the other ended."""
    return [t for t in ticks if spans[(1, t)][0] < spans[(2, t)][1] and spans[(2, t)][0] < spans[(1, t)][1]]


@pytest.mark.parametrize("clock", ["match", "wall"])
def test_isolated_teams_think_together_on_either_clock(clock, tmp_path):
    """Two modules in hosts of their own that each think 30 ms a cycle are
    asked together, as tarvo-match asks them, whichever clock they read: in
    most cycles each began before the other ended. Judged by the order of
    the calls, not by how long the match took, so a busy machine changes
    nothing: two hosts asked one after the other never overlap, and two
    asked together overlap even on one free core, taking turns on it."""
    thinker = hostile("reports_thinking")
    seed = 4 if clock == "match" else None
    m = tarvo.Match(thinker, thinker, seed=seed, clock=clock, isolated=True, budget_ms=5000,
                    hard_limit_ms=20000)
    m.step(1999)  # 19 decision cycles
    assert m.forfeit is None and sum(m.result()["overruns"]) == 0
    m.record(str(tmp_path / "match.tarvo"))
    spans = thinking_spans(tmp_path / "match.tarvo")
    ticks = sorted({tick for _, tick in spans})
    assert len(ticks) == 19 and all((team, t) in spans for t in ticks for team in (1, 2))
    together = cycles_together(spans, ticks)
    assert len(together) >= len(ticks) // 2, "tarvo.Match asked the teams together in %d cycles of %d" % (
        len(together), len(ticks))

    # tarvo-match plays the same shape: the same judge on its record.
    runner("--team1", thinker, "--team2", thinker, "--ticks", "1999", "--budget-ms", "5000",
           "--hard-limit-ms", "20000", *(("--seed", "4") if seed else ("--clock", "wall")), "--record",
           str(tmp_path / "runner"))
    spans = thinking_spans(tmp_path / "runner" / "match-1.tarvo")
    together = cycles_together(spans, ticks)
    assert len(together) >= len(ticks) // 2, "tarvo-match asked the teams together in %d cycles of %d" % (
        len(together), len(ticks))


def test_a_match_that_cannot_be_played_counts_for_nothing(tmp_path):
    """An in-process module that ends its match process with status 0 leaves
    no result: the match fails everywhere, a sequential test stops at that
    pair without a verdict, and no pair score is counted."""
    gone, other = hostile("exits_cleanly"), tarvo.shipped_module("ZORVIK2")
    exe = os.path.join(BIN_DIR, "tarvo-match")
    r = subprocess.run([exe, "--in-process", "--team1", gone, "--seed", "1", "--ticks", "2000", "--json"],
                       capture_output=True, text=True)
    assert r.returncode == 1 and json.loads(r.stdout)["failed"], r.stdout
    r = subprocess.run([exe, "--in-process", "--sprt", gone, tarvo.shipped_module("ZORVIK1"), "--seed", "1",
                        "--ticks", "2000", "--json"], capture_output=True, text=True)
    end = json.loads(r.stdout.splitlines()[-1])
    assert r.returncode == 1
    assert (end["pairs"], end["failed_pairs"], end["verdict"]) == (0, 1, "continue")
    from tarvo import _core
    out = _core.play_pairs(gone, 1, other, 2, 2000, True, "match", 1, 0, 3, 1, False,
                           sprt={"max_pairs": 3})
    assert out["failed_pairs"] == 1 and out["pentanomial"] == [0, 0, 0, 0, 0]
    assert [ok for _, ok in out["lines"]] == [False, False]  # the test stopped at the failed pair
    lines = league.play_part(gone, 1, other, 2, {"ticks": 2000, "kickoff": True, "clock": "match", "seed": 1,
                                                 "isolated": False, "budget_ms": 50, "hard_limit_ms": 1000},
                             0, 1)
    assert [ok for _, ok in lines] == [False, False]
    db = league.League(str(tmp_path / "league.sqlite"))
    try:
        a, b = (db.add_entry(league.Entry(path, side), None) for path, side in ((gone, 1), (other, 2)))
        db.store(a, b, 1, lines)
        assert db.pair_scores() == []  # a pair with a failed match scores nothing
        assert len(db.match_rows()) == 2
    finally:
        db.close()


def test_matches_forked_while_other_threads_use_the_interpreter_play_as_alone():
    """The match forks leave the interpreter's memory behind; another
    thread that makes and frees objects meanwhile, and forks Python
    children of its own, must neither disturb the matches nor lose its
    memory in its children."""
    import threading
    from tarvo import _core
    one, two = tarvo.shipped_module("ZORVIK1"), tarvo.shipped_module("ZORVIK2")

    def play():
        return _core.play_pairs(one, 1, two, 2, 2000, True, "match", 3, 0, 4, 2, False)["lines"]

    alone = play()
    result = {}
    worker = threading.Thread(target=lambda: result.update(lines=play()))
    worker.start()
    forks = 0
    while worker.is_alive() or forks < 3:
        junk = [list(range(200)) for _ in range(5000)]  # arenas made and given back
        pid = os.fork()
        if pid == 0:
            os._exit(7 if sum(len(j) for j in junk) == 1_000_000 else 1)
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 7
        forks += 1
        del junk
    worker.join()
    assert result["lines"] == alone and all(ok for _, ok in alone)
