import json
import os

import numpy as np
import pytest

import tarvo
import tarvo.env
from conftest import STEADY, module_path, tarvo_match
from strategies import Chaser


def test_module_teams_play_the_runners_match(chasers):
    one, two = chasers
    m = tarvo.Match(team1=one, team2=two, seed=11)
    m.run(seconds=30)
    [line] = tarvo_match("--team1", one, "--team2", two, "--seconds", "30", "--json",
                         "--seed", "11")
    assert m.result_json() == line
    assert json.loads(line)["goals"], "the chasers should score in 30 s"


def test_shipped_modules_on_the_match_clock_play_the_runners_matches():
    # The shipped modules draw from the time of day: the same seed and match
    # number give the same match only if both serve the same clock.
    lines = tarvo_match("--seed", "4242", "--matches", "3", "--seconds", "120", "--json")
    for n, line in enumerate(lines, 1):
        m = tarvo.Match(tarvo.ZORVIK1, tarvo.ZORVIK2, seed=4242, match=n)
        m.run(seconds=120)
        assert m.result_json(n) == line and m.result_json() == line
        assert (m.seed, m.match_number, m.clock_mode) == (4242, n, "match")
    assert len(set(json.loads(l)["fouls"].__repr__() for l in lines)) == 3
    again = tarvo.Match(seed=4242).run(seconds=120)
    assert again.hash() == tarvo.Match(seed=4242).run(seconds=120).hash()
    assert again.result_json() == lines[0]


def test_wall_clock_and_bad_clock_settings():
    m = tarvo.Match(clock="wall").run(seconds=1)
    assert m.seed is None and m.result()["clock"] == "wall" and m.result()["seed"] is None
    with pytest.raises(ValueError, match="clock"):
        tarvo.Match(clock="lunar")
    with pytest.raises(ValueError, match="seed"):
        tarvo.Match(seed=2 ** 32)
    with pytest.raises(ValueError, match="does not go with"):
        tarvo.Match(clock="wall", seed=3)


def test_python_team_plays_as_the_same_module_does(chasers):
    # Chaser leaves speed unwritten on a turn and turn on a drive: the match
    # is the module's only if unwritten outputs persist as the contract says.
    one, two = chasers
    by_module = tarvo.Match(team1=one, team2=two)
    by_python = tarvo.Match(team1=Chaser(1), team2=Chaser(2))
    mixed = tarvo.Match(team1=Chaser(1), team2=two)
    for _ in range(20):
        for m in (by_module, by_python, mixed):
            m.run(seconds=1)
        assert by_python.hash() == by_module.hash() == mixed.hash()
        assert by_python.decisions == by_module.decisions
    assert by_python.events == by_module.events


class Recorder(tarvo.Strategy):
    """Records each call; answers as scripted."""

    def __init__(self, answers=None, places=None):
        self.calls = []
        self.answers = answers or {}
        self.places = places or {}

    def place(self, robot, kind, x, y, heading):
        self.calls.append(("place", robot, kind, (x, y, heading)))
        return self.places.get(robot)

    def decide(self, robot, view):
        self.calls.append(("decide", robot, view.copy()))
        return self.answers.get(robot)


def test_calls_come_where_the_contract_puts_them():
    t1, t2 = Recorder(), Recorder()
    m = tarvo.Match(team1=t1, team2=t2)
    assert [c[:3] for c in t1.calls] == [("place", n, tarvo.PLACE_KICKOFF) for n in (1, 2, 3)]
    m.step(99)
    assert len(t1.calls) == 3 and len(t2.calls) == 3
    m.step(1)  # tick 100: the first decision cycle
    decides = t1.calls[3:]
    assert [c[1] for c in decides] == [1, 2, 3]
    view = decides[0][2]
    assert view.dtype == tarvo.view_dtype and view.shape == (7,)
    # All six calls saw one snapshot, the cycle's worldView.
    for c in decides + t2.calls[3:]:
        assert np.array_equal(c[2], m.world_view)
    assert view[3]["x"] == 650 and view[3]["heading"] == 270  # ball at rest
    m.step(100)
    assert len(t1.calls) == 9


def test_unwritten_outputs_persist():
    team = Recorder(answers={1: (tarvo.ACTION_DRIVE, 800, 45), 2: (None, None, None), 3: None},
                    places={1: (300, None, None), 2: None})
    m = tarvo.Match(team1=team, team2=None)
    before = {c[1]: c[3] for c in team.calls}
    b = m.bodies
    # x written, y and heading kept from where robot 1 stood; robot 2 untouched.
    assert (b[4]["x"], b[4]["y"], b[4]["heading"]) == (300, before[1][1], before[1][2])
    assert (b[5]["x"], b[5]["y"], b[5]["heading"]) == before[2]
    m.step(100)
    # Robots 2 and 3 wrote nothing: they get robot 1's triple, as a module's
    # own variables would hold it.
    assert m.decisions[0] == (tarvo.ACTION_DRIVE, 800, 45)
    for n in (1, 2, 3):
        v = m.bodies[3 + n]
        assert abs(int(v["vx"])) + abs(int(v["vy"])) > 0
    # Turn now, leaving speed unwritten: the previous speed stays in the triple.
    team.answers = {1: (tarvo.ACTION_TURN, None, 10)}
    m.step(100)
    assert m.decisions[0] == (tarvo.ACTION_TURN, 800, 10)


@pytest.mark.parametrize("answer, message", [
    ((0, 1.5, 0), "speed must be an integer"),
    ((0, 40000, 0), "speed is outside the 16-bit range"),
    ((0, 1), "sequence of three"),
    ("abc", "action must be an integer"),
    ({0: 0, 1: 0, 2: 0}, "sequence of three"),  # would read as its keys
    ({0, 1, 2}, "sequence of three"),
    ((v for v in (0, 0, 0)), "sequence of three"),
])
def test_bad_answers_are_reported_with_team_and_tick(answer, message):
    team = Recorder(answers={2: answer})
    m = tarvo.Match(team1=tarvo.ZORVIK1, team2=team)
    with pytest.raises(tarvo.TeamError) as err:
        m.run(seconds=1)
    assert err.value.team == 2 and err.value.tick == 100
    assert err.value.call == "decide robot 2"
    assert message in str(err.value) and "team 2, tick 100" in str(err.value)


def test_exception_in_a_team_names_team_and_tick_and_stops_the_match(chasers):
    class Failing(Chaser):
        def decide(self, robot, view):
            if self.calls_left == 0:
                raise ZeroDivisionError("boom")
            self.calls_left -= 1
            return super().decide(robot, view)

    team = Failing(1)
    team.calls_left = 7  # fails in the third cycle, robot 2
    m = tarvo.Match(team1=team, team2=chasers[1])
    saved = m.save()
    with pytest.raises(tarvo.TeamError) as err:
        m.run(seconds=1)
    e = err.value
    assert (e.team, e.tick, e.call) == (1, 300, "decide robot 2")
    assert isinstance(e.__cause__, ZeroDivisionError)
    assert "ZeroDivisionError: boom" in str(e)
    assert m.failed
    with pytest.raises(RuntimeError, match="restore"):
        m.step()
    m.restore(saved)
    team.calls_left = 10 ** 9
    m.run(seconds=1)
    assert m.ticks == 2000 and not m.failed


@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
def test_ctrl_c_or_exit_in_a_team_stops_the_run_as_it_is(stop):
    class Stopping(tarvo.Strategy):
        def decide(self, robot, view):
            raise stop()

    m = tarvo.Match(team1=tarvo.ZORVIK1, team2=Stopping())
    with pytest.raises(stop):
        m.run(seconds=1)
    assert m.failed  # the tick it stopped in is half played
    env = tarvo.env.SoccerEnv(opponent=Stopping())
    env.reset()
    with pytest.raises(stop):
        env.step(np.zeros((3, 3)))


def test_exception_in_a_placement_at_kickoff():
    class BadPlace(tarvo.Strategy):
        def place(self, robot, kind, x, y, heading):
            raise KeyError(robot)

    with pytest.raises(tarvo.TeamError) as err:
        tarvo.Match(team1=tarvo.ZORVIK1, team2=BadPlace())
    assert (err.value.team, err.value.tick, err.value.call) == (2, 0, "place robot 1")


def test_save_and_restore_branch_exactly(chasers):
    m = tarvo.Match(team1=Chaser(1), team2=chasers[1])
    m.run(seconds=5)
    state = m.save()
    events = m.events
    m.run(seconds=20)
    first = (m.hash(), m.events, m.score)
    m.restore(state)
    assert m.ticks == state.ticks == 10000 and m.events == events
    assert m.hash() == state.hash()
    m.run(seconds=20)
    assert (m.hash(), m.events, m.score) == first
    # The state is a copy: playing on does not change it.
    assert state.ticks == 10000


def test_bodies_and_readouts():
    m = tarvo.Match(team1=None, team2=None)
    b = m.bodies
    assert b.dtype == tarvo.body_dtype and b.shape == (7,)
    assert list(b.dtype.names) == ["heading", "turn_left", "size", "x", "y", "vx", "vy",
                                   "acc_x", "acc_y", "color"]
    assert (b[3]["x"], b[3]["y"], b[3]["size"]) == (650, 450, 21)  # the ball, index 0
    assert all(b[i]["size"] == 37 for i in (0, 1, 2, 4, 5, 6))
    b[3]["x"] = 0  # a copy
    assert m.bodies[3]["x"] == 650
    m.run(seconds=1.5)
    assert (m.ticks, m.clock_ms, m.clock, m.score) == (3000, 1500, 1.5, (0, 0))
    assert m.result()["match_ms"] == 1500


def test_bad_teams_are_refused(tmp_path):
    with pytest.raises(OSError, match="cannot|No such"):
        tarvo.Match(team1=str(tmp_path / "missing.so"))
    with pytest.raises(TypeError, match="place\\(\\) and decide\\(\\)"):
        tarvo.Match(team1=42)
    no_acaorobo = module_path("tarvo_no_acaorobo")
    with pytest.raises(OSError, match="ACAOROBO"):
        tarvo.Match(team2=no_acaorobo)


def test_isolated_modules_play_the_same_match_and_forfeit_when_they_crash():
    lines = tarvo_match("--seed", "21", "--seconds", "20", "--json")
    isolated = tarvo.Match(seed=21, isolated=True, **STEADY).run(seconds=20)
    assert isolated.result_json() == lines[0]
    assert isolated.hash() == tarvo.Match(seed=21).run(seconds=20).hash()

    crashing = module_path("tarvo_crashing_module")
    m = tarvo.Match(team1=tarvo.ZORVIK1, team2=crashing, seed=21, isolated=True)
    m.run(seconds=5)
    f = m.forfeit
    assert f["team"] == 2 and f["tick"] == m.ticks == 100
    assert "team 2" in f["reason"] and m.result()["forfeit"]["team"] == 2
    with pytest.raises(RuntimeError, match="ended"):
        m.step()
    [line] = tarvo_match("--team1", tarvo.ZORVIK1, "--team2", crashing, "--seed", "21",
                         "--seconds", "5", "--json")
    assert json.loads(line)["forfeit"]["tick"] == 100
    with pytest.raises(OSError, match="ACAOROBO"):
        tarvo.Match(team2=module_path("tarvo_no_acaorobo"), isolated=True)


def test_a_module_on_its_other_side_plays_alike_in_process_and_isolated():
    # PATH:1 on team 2 sees the field turned round; the same file on both
    # sides in-process is two copies, as in a host of each.
    z1 = tarvo.shipped_module("ZORVIK1")
    got = []
    for isolated in (False, True):
        m = tarvo.Match(z1, z1 + ":1", seed=3, record=False, isolated=isolated, **STEADY)
        m.step(10000)
        got.append((m.score, m.hash()))
    assert got[0] == got[1]
    plain = tarvo.Match(tarvo.ZORVIK1, tarvo.ZORVIK2, seed=3, record=False).step(10000)
    assert got[0][1] != plain.hash()
