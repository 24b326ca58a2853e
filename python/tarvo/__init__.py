"""TARVO from Python: matches on the simulator's own core.

    import tarvo
    m = tarvo.Match(team1=MyTeam(), team2=tarvo.ZORVIK2, seed=7)
    m.run(seconds=60)
    print(m.score, m.events[:3], hex(m.hash()))

A team is a strategy module (a path to a shared library exporting POSICIONA
and ACAOROBO), a Python object with ``place`` and ``decide`` (see
:class:`Strategy`), or None (a side nobody plays).
"""

# The extension first: it follows the interpreter's memory from its import on
# (numpy's objects included), so that the matches it forks leave it behind.
from . import _core  # isort: skip

import json
import os as _os
from typing import Any as _Any, Optional as _Optional, Union as _Union

import numpy as _np
import numpy.typing as _npt

from ._core import TeamError, body_dtype, view_dtype

__all__ = [
    "Match", "MatchState", "Strategy", "Placed", "TeamError", "ZORVIK1", "ZORVIK2",
    "shipped_module", "body_dtype", "view_dtype", "replay", "read_record",
    "ACTION_DRIVE", "ACTION_TURN", "PLACE_KICKOFF", "PLACE_AFTER_LEFT_GOAL",
    "PLACE_AFTER_RIGHT_GOAL", "PLACE_TEAM1_AREA_FOUL", "PLACE_TEAM2_AREA_FOUL",
    "TICKS_PER_SECOND", "stats", "robot_stats", "events", "log", "rerun", "Team", "Answer", "PathLike", "SoccerEnv",
    "VectorSoccerEnv", "load_scenario", "save_scenario",
]

TICKS_PER_SECOND = _core.TICKS_PER_SECOND  # one tick is 0.5 ms of match time
ACTION_DRIVE = 0
ACTION_TURN = 1
PLACE_KICKOFF = 1
PLACE_AFTER_LEFT_GOAL = 2
PLACE_AFTER_RIGHT_GOAL = 3
PLACE_TEAM1_AREA_FOUL = 4
PLACE_TEAM2_AREA_FOUL = 5

MatchState = _core.MatchState

#: A team as the front ends take it: a module path (``PATH:1`` / ``PATH:2``
#: for the side it was written for), a Python team (see Strategy), Placed,
#: or None for a side nobody plays.
Team = _Any
#: What a Python team answers: three values (or None to leave one, or all,
#: unwritten), 16-bit integers.
Answer = _Optional[tuple[_Optional[int], _Optional[int], _Optional[int]]]
PathLike = _Union[str, bytes, "_os.PathLike[str]"]

from .insight import events, log, rerun, robot_stats, stats  # noqa: E402  (statistics, log and re-runs)
from .scenarios import load_scenario, save_scenario, scenario_text  # noqa: E402  (scenario files)


def shipped_module(name: str) -> str:
    """Path of a module built with the simulator: "ZORVIK1" or "ZORVIK2"."""
    return _os.path.join(_core.SHIPPED_MODULE_DIR, "lib%s.so" % name)


ZORVIK1 = shipped_module("ZORVIK1")
ZORVIK2 = shipped_module("ZORVIK2")


def replay(path: PathLike) -> str:
    """Plays a .tarvo record again through the core (no module needed) and
    returns its result line, as ``tarvo-match --replay PATH --json``;
    ValueError if the file is not a record or the match diverges from it."""
    return _core.replay_json(_os.fsdecode(path))


def read_record(path: PathLike) -> dict[str, _Any]:
    """A .tarvo record as plain values: {"header": {...}, "entries": [...]}
    (see docs/record-format.md); ValueError if the file is not a record, or
    holds more than 250,000 entries (some 100 minutes of an ordinary match:
    each entry costs some 0.5 KB here; tarvo.replay reads longer ones)."""
    return _core.read_record(_os.fsdecode(path))


class Strategy:
    """What a Python team implements (subclassing is optional).

    ``place(robot, kind, x, y, heading)`` is called at every restart for
    robots 1, 2, 3 with the robot's current place; it returns the new
    ``(x, y, heading)``. ``decide(robot, view)`` is called every 100 ticks for
    robots 1, 2, 3 with the cycle's snapshot: a read-only NumPy structured
    array of seven ``view_dtype`` entries (heading, x, y, vx, vy) in body order
    -3..3, so body i is ``view[i + 3]``; it returns ``(action, speed, turn)``.

    Either method may return None, or put None in place of a value, to leave
    that output unwritten: as with a module, an unwritten placement keeps the
    robot's current value and an unwritten decision keeps what the team's
    previous call left (0 before the first). Values are 16-bit integers.
    """

    def place(self, robot: int, kind: int, x: int, y: int, heading: int) -> _Any:
        """Robot `robot` (1..3)'s place for a restart of `kind` (PLACE_*),
        given its current place (field units, heading in degrees): the new
        ``(x, y, heading)``, or None to keep it."""
        return None

    def decide(self, robot: int, view: "_npt.NDArray[_np.void]") -> _Any:
        """Robot `robot` (1..3)'s answer for a decision cycle, given the
        cycle's view (shape (7,), ``view_dtype``: heading in degrees, x and
        y in field units, vx and vy in 1/2000 unit per tick): ``(action,
        speed, turn)`` (ACTION_DRIVE with a speed in field units per second,
        or ACTION_TURN with degrees clockwise), or None to keep the last."""
        return None


def _given_team(team: Team) -> Team:
    """A module path made absolute (a bare name is a file in the current
    directory, as for tarvo-match); anything else goes as it is."""
    if isinstance(team, (str, bytes, _os.PathLike)):
        return _os.path.abspath(_os.fsdecode(team))
    return team


class Placed:
    """A team whose decisions a Python team makes and whose restarts a
    strategy module places: ``Match(team1=Placed(MyTeam(), "./mybot.so"))``.
    The module is loaded as any team's module (isolated=True puts it in a
    module host); only its POSICIONA is called."""

    def __init__(self, strategy: _Any, placement_module: PathLike) -> None:
        self.strategy = strategy
        self.placement_module = _given_team(placement_module)


class Match:
    """One match on the core, played tick by tick from Python.

    team1 plays bodies +1..+3 (defends the right goal), team2 bodies -1..-3.
    With kickoff=True (the default) the match starts with the kick-off, as
    ``tarvo-match`` plays it; the kick-off is tick 0.

    clock="match" (the default) has the modules read the match clock of
    match number `match` of `seed` (a fresh seed is drawn when none is
    given), so ``Match(seed=S)`` plays the match ``tarvo-match --seed S``
    plays, and ``Match(seed=S, match=N)`` its N-th. clock="wall" lets them
    read the real time of day, as on the desktop.

    The match keeps its record as it goes (record=False spares that, and
    the copy of it that every save() takes), for record(path).

    A module path may end in ``:1`` or ``:2``, the side its module was written
    for: played on the other side it sees the field turned round, as in
    paired matches; so does a Python team whose ``played_across`` is True.

    Module teams play in this process by default. isolated=True plays each
    in a sandboxed module host of its own, as tarvo-match does by default:
    a call that takes longer than budget_ms is thrown away (an overrun), and
    a host that crashes, exits or takes longer than hard_limit_ms makes its
    team forfeit the match (see ``forfeit``; step() then plays no further).
    """

    def __init__(self, team1: Team = ZORVIK1, team2: Team = ZORVIK2, seed: _Optional[int] = None,
                 clock: str = "match", kickoff: bool = True, match: int = 1, record: bool = True,
                 isolated: bool = False, budget_ms: int = 50, hard_limit_ms: int = 1000,
                 scenario: _Any = None) -> None:
        text = None
        if scenario is not None:
            # A scenario (a file, its dict or its JSON text) starts the match
            # from its moment, as tarvo-match --scenario does; its seed plays
            # unless one is given.
            text = scenario_text(scenario)
            if seed is None and clock == "match":
                seed = json.loads(text).get("seed")
        if clock == "wall" and seed is not None:
            # As tarvo-match: a seed asks for the match clock.
            raise ValueError("seed sets the match clock; it does not go with clock=\"wall\"")
        if clock == "match" and seed is None:
            seed = _core.seed_from_wall_clock()
        self._core = _core.Match(_given_team(team1), _given_team(team2), bool(kickoff),
                                 clock, seed, int(match), bool(record), bool(isolated),
                                 int(budget_ms), int(hard_limit_ms), text)

    @property
    def seed(self) -> _Optional[int]:
        """The match clock's seed (None on the wall clock)."""
        return self._core.seed

    @property
    def clock_mode(self) -> str:
        """"match" or "wall": the time of day the modules read."""
        return self._core.clock_mode

    @property
    def match_number(self) -> int:
        """Which match of its seed this is (from 1), as tarvo-match numbers them."""
        return self._core.match_number

    @property
    def forfeit(self) -> _Optional[dict[str, _Any]]:
        """None, or {"team", "tick", "reason"} when a team could no longer play."""
        return self._core.forfeit

    def step(self, ticks: int = 1) -> "Match":
        """Plays `ticks` running ticks (a Python team's failure raises
        TeamError; an isolated module's ends the match at its forfeit)."""
        self._core.step(int(ticks))
        return self

    def run(self, seconds: _Optional[float] = None, ticks: _Optional[int] = None) -> "Match":
        """Plays on for `seconds` of match time (or `ticks` ticks)."""
        if (seconds is None) == (ticks is None):
            raise TypeError("run() takes seconds or ticks")
        if ticks is None:
            assert seconds is not None
            ticks = round(seconds * TICKS_PER_SECOND)
        return self.step(ticks)

    @property
    def bodies(self) -> "_npt.NDArray[_np.void]":
        """The seven bodies as a NumPy structured array (a copy, shape (7,)), index
        order -3..3: entry i + 3 is body i (0 the ball, +n team 1's robot n,
        -n team 2's). Fields: see ``tarvo.body_dtype``."""
        return self._core.bodies

    @property
    def world_view(self) -> "_npt.NDArray[_np.void]":
        """The snapshot of the latest decision cycle (a copy, shape (7,),
        ``view_dtype``, bodies -3..3)."""
        return self._core.world_view

    @property
    def score(self) -> tuple[int, int]:
        """(goals in the left goal, goals in the right goal): team 1 scores left."""
        return self._core.score

    @property
    def clock(self) -> float:
        """Match time in seconds (the match clock counts whole milliseconds)."""
        return self._core.clock_ms / 1000.0

    @property
    def clock_ms(self) -> int:
        """Match time in whole milliseconds."""
        return self._core.clock_ms

    @property
    def ticks(self) -> int:
        """Running ticks played since the kick-off."""
        return self._core.ticks

    @property
    def decisions(self) -> tuple[tuple[int, int, int], tuple[int, int, int]]:
        """Each team's answer triple (action, speed, turn) as its last call left it."""
        return self._core.decisions

    @property
    def events(self) -> list[dict[str, _Any]]:
        """Goals and fouls so far, in order: dicts with tick and type. A
        goal has goal ("left"/"right") and the robot that touched the ball
        last since the restart (team, robot; None for none) and own_goal; a
        foul has team (1/2)."""
        return self._core.events

    @property
    def failed(self) -> bool:
        """True after a team failed, until restore()."""
        return self._core.failed

    def hash(self) -> int:
        """The 64-bit world hash, as records and tests pin matches."""
        return self._core.hash()

    def save(self) -> "_core.MatchState":
        """A copy of the whole match state: restore() it to branch. What a
        team keeps for itself (a module's variables, a Python team's
        attributes) is not in it."""
        return self._core.save()

    def restore(self, state: "_core.MatchState") -> "Match":
        """Puts back a state from save(). A Python team's own attributes are its own."""
        self._core.restore(state)
        return self

    def record(self, path: PathLike) -> PathLike:
        """Writes the match so far as a .tarvo record, the runner's format:
        ``tarvo-match --replay PATH`` plays it again with no module. The
        match may play on (and be recorded again)."""
        if self.failed:
            # The failing call left its tick half played: no record can
            # hold that, and one written now would not play again.
            raise RuntimeError("the match stopped part-way through a tick when a team failed; "
                               "restore() a saved state before recording it")
        data = self._core.record_bytes()
        with open(path, "wb") as f:
            f.write(data)
        return path

    def result_json(self, match: _Optional[int] = None) -> str:
        """The match as one JSON line, exactly as tarvo-match --json writes
        it (numbered as this match, ``match_number``, unless told another)."""
        return self._core.result_json(self.match_number if match is None else int(match))

    def result(self, match: _Optional[int] = None) -> dict[str, _Any]:
        """The match's result line (result_json) as a dict."""
        import json
        return json.loads(self.result_json(match))

    def __repr__(self) -> str:
        left, right = self.score
        return "<tarvo.Match %d x %d at %.3f s, tick %d>" % (left, right, self.clock, self.ticks)


# The training environments at the top (importing them registers
# "tarvo/Soccer-v0" with Gymnasium where it is installed).
from .env import SoccerEnv, VectorSoccerEnv  # noqa: E402
