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
  back; team 1 attacks the left goal, x = 0). In a step with a goal it
  moved as far as the goal line it crossed: the kick-off placement after
  the goal does not count.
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

# One job a file: spaces, bases (Gymnasium's classes or stand-ins), teams,
# shaping, scenario (the start of a match), single and vector environments.
from ..spaces import HAVE_GYMNASIUM, box  # noqa: F401
from .spaces import _I16, action_low_high, action_space, observation_space  # noqa: F401
from .bases import AUTORESET_MODE, AutoresetMode, _EnvBase, _limit_ticks, _Pickled, _VectorBase  # noqa: F401
from .teams import SHIPPED, PolicyTeam, _ActionReplay, _checked_teams, _given_team, _Shipped  # noqa: F401
from .shaping import POSSESSION_REACH, SHAPING_TERMS, _ball_x, _check_shaping, _possession, _shaped  # noqa: F401
from .scenario import _scenario, _start_match  # noqa: F401
from .single import SoccerEnv  # noqa: F401
from .vector import VectorSoccerEnv, _default_threads  # noqa: F401

__all__ = ["SoccerEnv", "VectorSoccerEnv", "SHIPPED", "PolicyTeam", "observation_space",
           "action_space", "AUTORESET_MODE", "AutoresetMode", "SHAPING_TERMS", "ENV_ID"]

ENV_ID = "tarvo/Soccer-v0"

if HAVE_GYMNASIUM:  # pragma: no cover
    import gymnasium as _gym
    if ENV_ID not in _gym.registry:
        try:  # gym.make_vec(ENV_ID, num_envs=N) makes a VectorSoccerEnv
            _gym.register(id=ENV_ID, entry_point="tarvo.env:SoccerEnv",
                          vector_entry_point="tarvo.env:VectorSoccerEnv")
        except TypeError:  # a Gymnasium without vector entry points
            _gym.register(id=ENV_ID, entry_point="tarvo.env:SoccerEnv")
