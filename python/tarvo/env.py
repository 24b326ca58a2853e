"""Training environments on the TARVO core, in the shape Gymnasium gives them.

One step is one decision cycle (100 ticks, 50 ms of match time): the agent
answers for its team's three robots, the other team is a strategy module, a
Python team or nobody, and the core plays on to the next decision cycle.

Observation: ``int16`` array of shape (7, 5), the snapshot the agent's
robots would be given at that cycle, exactly as a module sees it: rows are
bodies -3..3 (row i + 3 is body i: 0 the ball, +n team 1's robot n, -n team
2's robot n), columns heading, x, y, vx, vy. Robot headings are reduced
modulo 360 keeping their sign; the ball's heading is its direction of motion
(-90..270, 270 at rest). Positions in field units (0..1300 by 0..900),
velocities in 1/2000 unit per tick. Coordinates are absolute for both
sides: nothing is mirrored for team 2 (``tarvo.wrappers.TeamFrame`` gives
the team's own frame). Bounds are the int16 range.

Action: array of shape (3, 3), one row per robot 1..3: (action, speed,
turn). action 0 drives at speed along the robot's heading (-2000..2000),
action 1 stops it and turns it clockwise by turn degrees (-360..360, one
degree a tick). Fractional values are rounded to the nearest integer; a NaN
or a value outside the bounds is refused with ValueError
(``tarvo.wrappers.UnitActions`` takes actions in [-1, 1]).

Reward: the goal difference of the step (goals scored minus goals conceded
by the agent's team), plus the shaping terms asked for by name in
``shaping={"name": scale}``:

- ``"ball_progress"``: scale x the field units the ball moved towards the
  goal the agent's team attacks during the step (negative when it moved
  back; team 1 attacks the left goal, x = 0).
- ``"possession"``: scale when one of the agent's robots is nearer the ball
  than every robot of the other team and within 100 field units of it
  (centres), -scale when the other team's is, at the end of the step.

``reward_fn(obs, scored, conceded, info) -> float`` replaces all of it, as
does overriding :meth:`SoccerEnv.reward`.

``terminated`` comes when a team forfeits (an isolated module that crashed
or hung: ``info["forfeit"]`` says which and why); ``truncated`` at the last
decision point before ``max_seconds`` of match time (one more step would
play past it).

Team frame: with team_frame=True team 2's agent sees the field as a team
written for team 1 sees it from the other side (the core's own mirror:
bodies +n and -n exchanged, positions, headings and velocities across the
centre), and answers in that frame, so one policy can play either side;
team 1's frame is the field as it is.

Teams: ``opponent`` is a module path, a Python team, or None for nobody (a
drill: the other side's robots stay where restarts put them). Restarts
place the agent's robots through ``placement``: by default the shipped
module of the agent's side (ZORVIK1 for team 1, ZORVIK2 for team 2), None
for none. Modules play in this process; isolated=True plays the opponent and
the placement module each in a sandboxed module host, as tarvo-match does
(budget_ms, hard_limit_ms as for tarvo.Match).

Seeding: with clock="match" (the default) the modules read the match clock.
``reset(seed=S)`` starts match 1 of seed S and each further reset the next
number, each the match ``tarvo-match --seed S`` plays as that number with
the same teams, so a seed replays a run of episodes exactly; it also seeds
``np_random`` and the action space as Gymnasium's ``Env.reset`` does.
Without a seed a fresh one is drawn at the first reset. clock="wall" lets
the modules read the real time.

Scenarios: ``reset(options={"positions": {body: (x, y, heading)}, "robots":
[1, 3]})`` moves bodies (-3..3; 0 is the ball, heading ignored) once the
kick-off placement is done, and has only the agent's robots listed play:
the others are held still. Options apply to that episode only.

``record_dir=D`` writes every episode that ends as a ``.tarvo`` record,
D/episode-S-N.tarvo (seed S, match N; ``info["record"]`` names it), that
``tarvo-match --replay`` plays and checks: the episode played again by
``tarvo.Match`` with the agent's actions (episodes with a scenario are not
recorded: a record starts from the kick-off).

``render_mode="rgb_array"``: ``render()`` gives the field as an (H, W, 3)
uint8 image drawn in NumPy with the desktop's colours and proportions (not
by the desktop's own drawing code, which needs its toolkit).
"""

import copy as _copy
import os
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence

import numpy as np
import numpy.typing as npt

import tarvo
from . import _core
from .spaces import HAVE_GYMNASIUM, box

__all__ = ["SoccerEnv", "VectorSoccerEnv", "SHIPPED", "PolicyTeam", "observation_space",
           "action_space", "AUTORESET_MODE", "SHAPING_TERMS"]

_I16 = np.iinfo(np.int16)


class _Shipped:
    """The default team of a side: its shipped module."""

    def __repr__(self):
        return "SHIPPED"

    def __reduce__(self):
        return "SHIPPED"


SHIPPED = _Shipped()

SHAPING_TERMS = ("ball_progress", "possession")
POSSESSION_REACH = 100  # field units between centres within which a robot holds the ball

# The vector environment resets a match that ended in the same step, leaving
# its last observation and info under "final_obs" / "final_info".
if HAVE_GYMNASIUM:  # pragma: no cover
    try:
        from gymnasium.vector import AutoresetMode as _AutoresetMode
        AUTORESET_MODE = _AutoresetMode.SAME_STEP
    except ImportError:
        AUTORESET_MODE = "SameStep"
else:
    AUTORESET_MODE = "SameStep"


def observation_space() -> Any:
    """The observation space: (7, 5) int16, bodies -3..3 x (heading in
    degrees, x, y in field units, vx, vy in 1/2000 unit per tick)."""
    return box(_I16.min, _I16.max, (7, 5), np.int16)


def action_low_high() -> tuple[npt.NDArray[np.int16], npt.NDArray[np.int16]]:
    """The action bounds, each (3, 3) int16: robots 1..3 x (action 0 drive /
    1 turn, speed in field units per second, turn in degrees)."""
    low = np.array([[0, -_core.MAX_AGENT_SPEED, -_core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    high = np.array([[1, _core.MAX_AGENT_SPEED, _core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    return low, high


def action_space() -> Any:
    """The action space: (3, 3) int16 between action_low_high()'s bounds."""
    low, high = action_low_high()
    return box(low, high, (3, 3), np.int16)


# The type checker sees the stand-ins (Gymnasium is not in Debian).
if not TYPE_CHECKING and HAVE_GYMNASIUM:  # pragma: no cover
    import gymnasium as _gym
    _EnvBase = _gym.Env
    try:
        from gymnasium.vector import VectorEnv as _VectorBase
    except ImportError:
        _VectorBase = object
else:
    class _EnvBase:
        """Stands in for gymnasium.Env where Gymnasium is not installed."""
        metadata: dict[str, Any] = {"render_modes": []}
        render_mode: Optional[str] = None
        spec = None
        _np_random = None

        @property
        def np_random(self):
            if self._np_random is None:
                self._np_random = np.random.default_rng()
            return self._np_random

        @np_random.setter
        def np_random(self, value):
            self._np_random = value

        def reset(self, *, seed=None, options=None):
            # As gymnasium.Env.reset: a seed makes a fresh generator from it.
            if seed is not None:
                self._np_random = np.random.default_rng(seed)

        def close(self):
            pass

        @property
        def unwrapped(self):
            return self

    class _VectorBase:
        """Stands in for gymnasium.vector.VectorEnv where Gymnasium is not installed."""
        metadata: dict[str, Any] = {}
        render_mode: Optional[str] = None
        spec = None
        closed = False

        def close(self):
            self.closed = True

        @property
        def unwrapped(self):
            return self


def _given_team(team):
    return tarvo._given_team(team)


def _checked_teams(team, opponent, placement, team_frame=False):
    """The opponent and placement an environment plays for ``team``; SHIPPED
    stands for the shipped module of that side, None for nobody. In its own
    frame team 2's agent plays as a team written for team 1, so its
    placements are ZORVIK1's, played across the centre line."""
    if team not in (1, 2):
        raise ValueError("team must be 1 or 2")
    if opponent is SHIPPED:
        opponent = tarvo.ZORVIK2 if team == 1 else tarvo.ZORVIK1
    if placement is SHIPPED:
        placement = tarvo.ZORVIK1 if team == 1 or team_frame else tarvo.ZORVIK2
    return opponent, placement


def _check_shaping(shaping):
    shaping = dict(shaping or {})
    for name, scale in shaping.items():
        if name not in SHAPING_TERMS:
            raise ValueError("unknown shaping term %r (there are %s)"
                             % (name, ", ".join(SHAPING_TERMS)))
        if not np.isfinite(float(scale)):
            raise ValueError("the scale of %s must be a finite number" % name)
    return {k: float(v) for k, v in shaping.items()}


def _ball_x(obs):
    return obs[..., 3, 1].astype(np.float64)


def _possession(obs, team):
    """+1 where the agent's team holds the ball, -1 where the other does, else 0."""
    obs = np.asarray(obs)
    ball = obs[..., 3, 1:3].astype(np.float64)
    robots = obs[..., [4, 5, 6, 2, 1, 0], 1:3].astype(np.float64)  # team 1's, then team 2's
    d = np.hypot(*(robots - ball[..., None, :]).transpose(-1, *range(robots.ndim - 1)))
    d1 = d[..., :3].min(-1)
    d2 = d[..., 3:].min(-1)
    mine, theirs = (d1, d2) if team == 1 else (d2, d1)
    return np.where((mine < theirs) & (mine <= POSSESSION_REACH), 1.0,
                    np.where((theirs < mine) & (theirs <= POSSESSION_REACH), -1.0, 0.0))


def _shaped(shaping, team, before, after):
    """The shaping terms of a step from the observations before and after it."""
    r = 0.0
    if "ball_progress" in shaping:
        moved = _ball_x(before) - _ball_x(after)  # towards x = 0
        r = r + shaping["ball_progress"] * (moved if team == 1 else -moved)
    if "possession" in shaping:
        r = r + shaping["possession"] * _possession(after, team)
    return r


def _start_match(env, seed, options):
    """What a reset of one match sets before it: the match clock, at the
    first reset and whenever a seed is given (later resets go on with the
    clock's own sequence), and the scenario of reset's options. Returns the
    scenario, None where none was given."""
    if seed is not None:
        env._seed = seed
        env._clock_set = False
    if not env._clock_set:
        if env.clock == "match" and env._seed is None:
            env._seed = _core.seed_from_wall_clock()
        env._core.set_clock(env.clock, env._seed if env.clock == "match" else None)
        env._clock_set = True
    scenario = _scenario(options)
    if scenario is None:
        env._core.clear_scenario(0)
    else:
        env._core.set_scenario(0, *scenario)
    return scenario


def _scenario(options):
    """(positions as a (7, 4) int array with a use flag, robots mask) from
    reset's options; None where not given."""
    if not options:
        return None
    unknown = set(options) - {"positions", "robots"}
    if unknown:
        raise ValueError("unknown reset option(s): %s" % ", ".join(sorted(map(str, unknown))))
    places = np.zeros((7, 4), dtype=np.int64)
    for body, place in dict(options.get("positions") or {}).items():
        body = int(body)
        if not -3 <= body <= 3:
            raise ValueError("positions: body %d is not one of -3..3" % body)
        place = tuple(place)
        if len(place) not in (2, 3):
            raise ValueError("positions: body %d needs (x, y) or (x, y, heading)" % body)
        x, y = int(place[0]), int(place[1])
        if not (0 <= x <= 1300 and 0 <= y <= 900):
            raise ValueError("positions: body %d at (%d, %d) is off the field" % (body, x, y))
        heading = int(place[2]) if len(place) == 3 else None
        places[body + 3] = (1, x, y, 0 if heading is None else heading)
        if heading is None:
            places[body + 3, 0] = 2  # keep the heading
    robots = options.get("robots")
    mask = 7
    if robots is not None:
        mask = 0
        for r in robots:
            if int(r) not in (1, 2, 3):
                raise ValueError("robots: %r is not a robot 1..3" % (r,))
            mask |= 1 << (int(r) - 1)
    return places, mask


class PolicyTeam(tarvo.Strategy):
    """A Python team that plays a policy: ``policy(obs) -> actions`` with obs
    the (7, 5) int16 observation and actions the (3, 3) action of the
    environment, for the team it plays (1 or 2), in that team's own frame
    (team_frame=False: the field as it is). frozen=True (the default)
    plays a deep copy taken now, so the learner may go on changing the
    original: the frozen-copy opponent of self-play. Placements come from
    ``placement`` (a Python team; by default each robot keeps its place)."""

    def __init__(self, policy: Callable[[npt.NDArray[np.int16]], npt.ArrayLike], team: int, frozen: bool = True,
                 placement: Any = None, team_frame: bool = True) -> None:
        if team not in (1, 2):
            raise ValueError("team must be 1 or 2")
        self.policy = _copy.deepcopy(policy) if frozen else policy
        self.team = team
        self.team_frame = bool(team_frame)  # read by the core: team 2 plays in its own frame
        self.placement = placement
        self._answers: Any = None

    def place(self, robot: int, kind: int, x: int, y: int, heading: int) -> Any:
        """The placement team's answer, or None (the robot keeps its place)."""
        if self.placement is None:
            return None
        return self.placement.place(robot, kind, x, y, heading)

    def decide(self, robot: int, view: Any) -> tuple[int, ...]:
        """Robot `robot`'s row of the policy's (3, 3) action for this cycle's view."""
        if robot == 1:
            obs = np.array(view.tolist(), dtype=np.int16)
            a = np.asarray(self.policy(obs), dtype=np.float64).reshape(3, 3)
            low, high = action_low_high()
            if not np.all((a >= low) & (a <= high)):
                raise ValueError("the policy's action is outside the action space: %s" % a.tolist())
            self._answers = np.rint(a).astype(int)
        return tuple(int(v) for v in self._answers[robot - 1])


class _ActionReplay(tarvo.Strategy):
    """Answers an episode's actions again, cycle by cycle, placing through
    `placement` (a Python team) when given."""

    def __init__(self, actions, placement=None):
        self.actions = actions
        self.placement = placement
        self.cycle = -1

    def place(self, robot, kind, x, y, heading):
        return None if self.placement is None else self.placement.place(robot, kind, x, y, heading)

    def decide(self, robot, view):
        if robot == 1:
            self.cycle += 1
        return tuple(int(v) for v in self.actions[self.cycle][robot - 1])


class _Pickled:
    """Environments pickle as the arguments they were made with (for
    process-based vector wrappers): the copy starts afresh and needs a reset."""

    def __getstate__(self):
        return {"_made_with": self._made_with}

    def __setstate__(self, state):
        self.__init__(**state["_made_with"])


def _limit_ticks(max_seconds):
    seconds = float(max_seconds)
    if not np.isfinite(seconds) or seconds <= 0:
        raise ValueError("max_seconds must be a positive number")
    return int(round(seconds * tarvo.TICKS_PER_SECOND))


class SoccerEnv(_Pickled, _EnvBase):
    """One match, one decision cycle per step. See the module's text."""

    metadata = {"render_modes": ["rgb_array"], "render_fps": 20}

    def __init__(self, team: int = 1, opponent: Any = SHIPPED, placement: Any = SHIPPED,
                 max_seconds: float = 60.0, reward_fn: Optional[Callable[..., float]] = None,
                 seed: Optional[int] = None, clock: str = "match", isolated: bool = False, budget_ms: int = 50,
                 hard_limit_ms: int = 1000, shaping: Optional[dict[str, float]] = None,
                 render_mode: Optional[str] = None, team_frame: bool = False,
                 record_dir: Optional[str] = None) -> None:
        self._made_with = dict(team=team, opponent=opponent, placement=placement,
                               max_seconds=max_seconds, reward_fn=reward_fn, seed=seed,
                               clock=clock, isolated=isolated, budget_ms=budget_ms,
                               hard_limit_ms=hard_limit_ms, shaping=shaping,
                               render_mode=render_mode, team_frame=team_frame,
                               record_dir=record_dir)
        opponent, placement = _checked_teams(team, opponent, placement, team_frame)
        self.team_frame = bool(team_frame)
        self.record_dir = None if record_dir is None else os.fspath(record_dir)
        if self.record_dir is not None:
            sided = isinstance(opponent, (str, bytes, os.PathLike)) and \
                os.fsdecode(opponent)[-2:] in (":1", ":2")
            if clock != "match" or team_frame or sided:
                raise ValueError("record_dir records episodes on the match clock, in the "
                                 "field's own frame, with modules on their own sides")
            os.makedirs(self.record_dir, exist_ok=True)
        self._teams = (opponent, placement, bool(isolated), int(budget_ms), int(hard_limit_ms))
        self._episode_actions: list[Any] = []
        self._scenario_used = False
        if render_mode not in (None, "rgb_array"):
            raise ValueError("render_mode must be None or \"rgb_array\"")
        self.render_mode = render_mode
        self.team = team
        self.clock = clock
        self.max_seconds = float(max_seconds)
        self.reward_fn = reward_fn
        self.shaping = _check_shaping(shaping)
        self.observation_space = observation_space()
        self.action_space = action_space()
        self._core = _core.EnvCore(1, team, _given_team(opponent), _given_team(placement),
                                   _limit_ticks(max_seconds), bool(isolated), int(budget_ms),
                                   int(hard_limit_ms), 1, self.team_frame)
        self._seed = seed
        self._clock_set = False
        self._needs_reset = True
        self._obs: Any = None

    @property
    def seed(self) -> Optional[int]:
        """The seed the environment was made with."""
        return self._seed

    def reset(self, *, seed: Optional[int] = None,
              options: Optional[dict[str, Any]] = None) -> tuple[npt.NDArray[np.int16], dict[str, Any]]:
        """A new episode (match N of seed S, see the module's text): the
        (7, 5) observation and the info dict."""
        super().reset(seed=seed)
        if seed is not None:
            self.action_space.seed(seed)
        self._scenario_used = _start_match(self, seed, options) is not None
        self._episode_actions = []
        obs = self._core.reset1(0)
        self._needs_reset = False
        self._obs = obs
        return obs, self._info(0, 0)

    def step(self, action: npt.ArrayLike) -> tuple[npt.NDArray[np.int16], float, bool, bool, dict[str, Any]]:
        """One decision cycle (100 ticks) with a (3, 3) action: observation,
        reward, terminated, truncated, info."""
        if self._needs_reset:
            raise RuntimeError("call reset() first (the episode has ended or never started)")
        obs, scored, conceded, truncated, terminated = self._core.step1(action)
        if self.record_dir is not None:
            self._episode_actions.append(np.rint(np.asarray(action, dtype=np.float64))
                                         .astype(np.int64).reshape(3, 3))
        info = self._info(scored, conceded)
        if terminated:
            info["forfeit"] = self._core.forfeit(0)
        if (truncated or terminated) and self.record_dir is not None and not self._scenario_used:
            info["record"] = self._record_episode()
        if self.reward_fn is None:
            reward = self.reward(obs, scored, conceded, info)
            if self.shaping:
                reward += float(_shaped(self.shaping, 1 if self.team_frame else self.team,
                                        self._obs, obs))
        else:
            reward = float(self.reward_fn(obs, scored, conceded, info))
        if truncated or terminated:
            self._needs_reset = True
        self._obs = obs
        return obs, reward, terminated, truncated, info

    def reward(self, obs: npt.NDArray[np.int16], scored: int, conceded: int, info: dict[str, Any]) -> float:
        """Goals scored minus goals conceded in the step; override to shape."""
        return float(scored - conceded)

    def _record_episode(self):
        """The episode just ended, played again by tarvo.Match with the
        agent's actions and written as RECORD_DIR/episode-S-N.tarvo (seed
        S, match N): a record tarvo-match --replay plays."""
        opponent, placement, isolated, budget_ms, hard_limit_ms = self._teams
        if isinstance(placement, (str, bytes, os.PathLike)):
            agent = tarvo.Placed(_ActionReplay(self._episode_actions), placement)
        else:
            agent = _ActionReplay(self._episode_actions, placement)
        number = self._core.match_number(0)
        teams = (agent, opponent) if self.team == 1 else (opponent, agent)
        m = tarvo.Match(teams[0], teams[1], seed=self._seed, match=number, isolated=isolated,
                        budget_ms=budget_ms, hard_limit_ms=hard_limit_ms)
        m.step(self._core.ticks(0))
        if m.hash() != self._core.hash(0):
            raise RuntimeError("the episode did not play again as it was played: not recorded "
                               "(does a team keep state of its own between matches?)")
        path = os.path.join(self.record_dir, "episode-%d-%d.tarvo" % (self._seed, number))
        return m.record(path)

    def _info(self, scored, conceded):
        return {"score": self._core.score(0), "ticks": self._core.ticks(0),
                "scored": scored, "conceded": conceded, "match": self._core.match_number(0)}

    def render(self) -> Optional[npt.NDArray[np.uint8]]:
        """The field as a (440, 680, 3) image with render_mode="rgb_array"."""
        if self.render_mode != "rgb_array":
            return None
        from .render import field_image
        return field_image(self._core.bodies(0))

    # What the core holds about the match under way.
    @property
    def bodies(self) -> npt.NDArray[np.void]:
        """The seven bodies now, (7,) of ``tarvo.body_dtype`` (a copy)."""
        return self._core.bodies(0)

    @property
    def events(self) -> list[dict[str, Any]]:
        """The match's goals and fouls so far, as ``tarvo.Match.events``."""
        return self._core.events(0)

    def hash(self) -> int:
        """The match's 64-bit world hash."""
        return self._core.hash(0)


def _default_threads():
    """The processors this process may use (its affinity and CPU quota)."""
    return int(_core.usable_processors())


class VectorSoccerEnv(_Pickled, _VectorBase):
    """N matches stepped together on a pool of C++ threads.

    ``step(actions)`` with actions of shape (N, 3, 3) returns observations
    (N, 7, 5), rewards (N,) float64, terminated and truncated (N,) bool,
    and infos (a dict of arrays, each with a "_name" mask where not every
    entry has one). The matches are played on ``threads`` threads (default:
    the processors this process may use, by its affinity and CPU quota, at
    most N), without Python's lock
    unless a team is Python (then in the calling thread, one after another).
    Every match has module copies of its own, so results never depend on
    the thread count: each thread plays its own contiguous range of matches
    first (the calling thread among them), then the matches still waiting in
    the others' ranges, so a thread that is late holds a step up by one
    match at most.

    Autoreset: a match that ends (truncated, or terminated by a forfeit; its
    forfeit in ``infos["forfeit"][i]``) is reset in the same step
    (``metadata["autoreset_mode"]``): the observation returned for it is the
    new match's first, its last observation is in ``infos["final_obs"][i]``
    and its last info (score, ticks, match number, forfeit) in
    ``infos["final_info"][i]``, where ``infos["_final_obs"][i]`` is True.
    (``"final_observation"`` is the same array under its older name.)

    A Python opponent that raises ends only its own match's episode
    (terminated, ``infos["error"][i]`` holding the TeamError); the others
    play on.

    The asynchronous pair: ``send(actions, env_ids)`` starts those matches
    on their next cycle and returns at once; ``recv(n)`` waits for the
    first n of them to be ready and returns (obs, rewards, terminated,
    truncated, infos, env_ids) for them, in the order they were ready.

    Seeding: ``reset(seed=S)`` has match i play numbers i + 1, i + 1 + N,
    ... of seed S, one per episode; ``reset(seed=[S0, S1, ...])`` gives
    match i matches 1, 2, ... of its own seed Si.

    The threads spin for the next batch (200 us) before they sleep, unless
    their processors are taken: when more than a quarter of them find
    themselves waiting for a processor (the kernel's run delay), they spin
    no more than 20 us for a while (a quarter of a second, doubled while it
    goes on, up to 4 s) before they try again. spin=True or False decides
    it instead.

    copy=False returns the arrays the core writes into (made once), which
    the next step overwrites; by default each step returns copies.
    """

    def __init__(self, num_envs: int, team: int = 1, opponent: Any = SHIPPED, placement: Any = SHIPPED,
                 max_seconds: float = 60.0, reward_fn: Optional[Callable[..., float]] = None,
                 seed: Optional[int] = None, clock: str = "match", isolated: bool = False, budget_ms: int = 50,
                 hard_limit_ms: int = 1000, threads: Optional[int] = None,
                 shaping: Optional[dict[str, float]] = None, copy: bool = True, team_frame: bool = False,
                 spin: Optional[bool] = None) -> None:
        self._made_with = dict(num_envs=num_envs, team=team, opponent=opponent,
                               placement=placement, max_seconds=max_seconds,
                               reward_fn=reward_fn, seed=seed, clock=clock, isolated=isolated,
                               budget_ms=budget_ms, hard_limit_ms=hard_limit_ms,
                               threads=threads, shaping=shaping, copy=copy,
                               team_frame=team_frame, spin=spin)
        opponent, placement = _checked_teams(team, opponent, placement, team_frame)
        self.team_frame = bool(team_frame)
        self.num_envs = int(num_envs)
        if self.num_envs < 1:
            raise ValueError("num_envs must be 1 or more")
        self.metadata = {"autoreset_mode": AUTORESET_MODE, "render_modes": []}
        self.team = team
        self.max_seconds = float(max_seconds)
        self.reward_fn = reward_fn
        self.shaping = _check_shaping(shaping)
        self.copy = bool(copy)
        self.single_observation_space = observation_space()
        self.single_action_space = action_space()
        self.observation_space = box(_I16.min, _I16.max, (self.num_envs, 7, 5), np.int16)
        self.action_space = box(
            np.broadcast_to(self.single_action_space.low, (self.num_envs, 3, 3)),
            np.broadcast_to(self.single_action_space.high, (self.num_envs, 3, 3)),
            (self.num_envs, 3, 3), np.int16)
        threads = _default_threads() if threads is None else int(threads)
        self._core = _core.EnvCore(self.num_envs, team, _given_team(opponent),
                                   _given_team(placement), _limit_ticks(max_seconds),
                                   bool(isolated), int(budget_ms), int(hard_limit_ms), threads,
                                   self.team_frame)
        self.threads = self._core.threads
        self.np_random = np.random.default_rng()
        if spin is not None:
            self._core.spin = bool(spin)
        self._buf = self._core.buffers()
        self._seed = seed
        self.clock = clock
        self._started = False
        self._last_ball = None
        self._last_obs = None

    def _set_clocks(self, seed):
        if isinstance(seed, (list, tuple, np.ndarray)):
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError("reset(seed=[...]) needs one seed per environment (%d), got %d"
                                 % (self.num_envs, len(seeds)))
            if self.clock != "match":
                raise ValueError("seeds set the match clock; they do not go with clock=\"wall\"")
            for i, s in enumerate(seeds):
                self._core.set_clock_of(i, "match", int(s))
            self._seed = seeds
            return
        if seed is not None:
            self._seed = seed
        if self.clock == "match" and self._seed is None:
            self._seed = _core.seed_from_wall_clock()
        if isinstance(self._seed, list):
            for i, s in enumerate(self._seed):
                self._core.set_clock_of(i, "match", int(s))
        else:
            self._core.set_clock(self.clock, self._seed if self.clock == "match" else None)

    def reset(self, *, seed: Any = None,
              options: Optional[dict[str, Any]] = None) -> tuple[npt.NDArray[np.int16], dict[str, Any]]:
        """Starts N new matches (see the class's text for their numbers).
        options as SoccerEnv's, for every match of the batch. A seed also
        seeds ``np_random`` and the action space (from the first seed of a
        list), as Gymnasium's vector environments do."""
        self._set_clocks(seed)
        if seed is not None:
            first = int(seed[0]) if isinstance(seed, (list, tuple, np.ndarray)) else int(seed)
            self.np_random = np.random.default_rng(first)
            self.action_space.seed(first)
        scenario = _scenario(options)
        for i in range(self.num_envs):
            if scenario is None:
                self._core.clear_scenario(i)
            else:
                self._core.set_scenario(i, *scenario)
        self._core.reset(None)
        self._started = True
        obs = self._out(self._buf["obs"])
        self._last_obs = self._buf["obs"].copy() if self.shaping else None
        return obs, {"score": self._buf["score"].copy()}

    def _out(self, a):
        return a.copy() if self.copy else a

    def step(self, actions: npt.ArrayLike) -> tuple[Any, ...]:
        """One decision cycle of every match with (N, 3, 3) actions:
        observations (N, 7, 5), rewards (N,), terminated (N,), truncated
        (N,) and infos; a match that ends is reset in the same step."""
        if not self._started:
            raise RuntimeError("call reset() first")
        if self.reward_fn is None and not self.shaping:
            # The common step whole in the core; one where a match ended or
            # reset comes back None and is read from the buffers.
            out = self._core.step_plain(actions, self.copy)
            if out is not None:
                return out
        else:
            self._core.step(actions, True)
        return self._results(None)

    def send(self, actions: npt.ArrayLike, env_ids: Optional[Sequence[int]] = None) -> None:
        """Starts the given environments (all by default) on their next
        cycle with actions of shape (len(env_ids), 3, 3); returns at once."""
        if not self._started:
            raise RuntimeError("call reset() first")
        if self.shaping and self._last_obs is None:
            self._last_obs = self._buf["obs"].copy()
        self._core.send(actions, None if env_ids is None else [int(i) for i in env_ids], True)

    def recv(self, num: Optional[int] = None) -> tuple[Any, ...]:
        """Waits for `num` of the environments sent (all of them by default)
        and returns (obs, rewards, terminated, truncated, infos, env_ids)."""
        ids = self._core.recv(self._core.pending if num is None else int(num))
        out = self._results(ids)
        return out + (ids,)

    @property
    def pending(self) -> int:
        """Environments sent and not yet received."""
        return self._core.pending

    def _results(self, ids):
        b = self._buf
        sel = slice(None) if ids is None else ids
        n = self.num_envs if ids is None else len(ids)
        obs = b["obs"][sel]
        obs = self._out(obs) if ids is None else obs  # fancy indexing copies already
        scored = b["scored"][sel].astype(np.float64)
        conceded = b["conceded"][sel].astype(np.float64)
        terminated = b["terminated"][sel].copy()
        truncated = b["truncated"][sel].copy()
        reset = b["reset"][sel].copy()
        index = np.arange(self.num_envs) if ids is None else np.asarray(ids)
        infos = {"score": b["score"][sel].copy(), "scored": scored, "conceded": conceded}
        if terminated.any():
            forfeits = np.empty(n, dtype=object)
            errors = np.empty(n, dtype=object)
            for j in np.flatnonzero(terminated):
                forfeits[j] = self._core.forfeit(int(index[j]))
                errors[j] = self._core.error(int(index[j]))
            has_forfeit = np.array([f is not None for f in forfeits])
            has_error = np.array([e is not None for e in errors])
            if has_forfeit.any():
                infos["forfeit"], infos["_forfeit"] = forfeits, has_forfeit
            if has_error.any():
                infos["error"], infos["_error"] = errors, has_error
        final = None
        if reset.any():
            final = b["final_obs"][sel].copy() if ids is None else b["final_obs"][ids]
            fo = np.empty(n, dtype=object)
            fi = np.empty(n, dtype=object)
            for j in np.flatnonzero(reset):
                i = int(index[j])
                fo[j] = final[j]
                fi[j] = {"score": tuple(int(v) for v in b["final_score"][i]),
                         "ticks": int(b["final_ticks"][i]), "match": self._core.final_match(i),
                         "forfeit": self._core.forfeit(i)}
            infos["final_obs"] = infos["final_observation"] = fo
            infos["final_info"] = fi
            infos["_final_obs"] = infos["_final_observation"] = infos["_final_info"] = reset
        if self.reward_fn is not None:
            rewards = np.asarray(self.reward_fn(obs, scored, conceded, infos), dtype=np.float64)
        else:
            rewards = scored - conceded
            if self.shaping:
                after = b["obs"][sel] if final is None else np.where(
                    reset[:, None, None], final, b["obs"][sel])
                before = self._last_obs[sel]
                rewards = rewards + _shaped(self.shaping, 1 if self.team_frame else self.team,
                                            before, after)
                self._last_obs[sel] = b["obs"][sel]
        return obs, rewards, terminated, truncated, infos

    def hash(self, i: int) -> int:
        """The world hash of match i as it stands."""
        return self._core.hash(int(i))

    def match_number(self, i: int) -> int:
        """The number on the clock of the match environment i plays now."""
        return self._core.match_number(int(i))

    def close(self, **kwargs: Any) -> None:
        """Ends the thread pool's work; the environment plays no more."""
        super().close()


if not TYPE_CHECKING and HAVE_GYMNASIUM:  # pragma: no cover
    try:
        _gym.register(id="tarvo/Soccer-v0", entry_point="tarvo.env:SoccerEnv")
    except Exception:  # already registered
        pass
