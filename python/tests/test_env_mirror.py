"""The environments seen from either side: a start symmetric about the
centre spot looks the same to both teams in their own frames, each robot
agent's answer moves its own robot, shaping rewards both sides alike; and
the edges around them (a vector environment whose matches do not divide
among its threads, act_batch at the policy's ties, exported weights, the
scenario's bounds)."""

import ctypes

import numpy as np
import pytest

import tarvo
import tarvo.env
import tarvo.multi
from tarvo.export import build_module, c_source
from tarvo.policy import TargetPolicy


def mirror(place):
    """A place turned half round the centre spot (650, 450)."""
    x, y, *heading = place
    return (1300 - x, 900 - y, *[(h + 180) % 360 for h in heading])


def symmetric(team1):
    """Team 1's robots at team1's places, team 2's at their mirror images,
    the ball on the centre spot."""
    out = {0: (650, 450)}
    for robot, place in team1.items():
        out[robot], out[-robot] = place, mirror(place)
    return out


# Apart from each other and from the ball, so that no two bodies meet in
# the steps played (the order in which the tick moves them then matters).
APART = {1: (1000, 300, 30), 2: (820, 640, 200), 3: (400, 200, 90)}
MOVES = np.array([[0, 900, 0], [1, 0, 45], [0, -700, 0]])


def test_a_symmetric_start_looks_the_same_to_both_teams_in_their_own_frames():
    env = tarvo.multi.SoccerParallelEnv(max_seconds=5)
    obs, _ = env.reset(seed=3, options={"positions": symmetric(APART)})
    single1 = tarvo.env.SoccerEnv(team=1, opponent=None, max_seconds=5)
    single2 = tarvo.env.SoccerEnv(team=2, opponent=None, max_seconds=5, team_frame=True)
    for single in (single1, single2):
        assert np.array_equal(single.reset(seed=3, options={"positions": symmetric(APART)})[0],
                              obs["team_1"])
    moving = False
    for _ in range(6):
        assert np.array_equal(obs["team_1"], obs["team_2"])
        moving |= bool(np.any(obs["team_1"][:, 3:] != 0))
        obs, *_ = env.step({"team_1": MOVES, "team_2": MOVES})
    assert moving  # velocities, not only places, seen alike
    # Robot 3 drives backwards, away from where it faces: on the field
    # towards y = 0 for team 1's, towards y = 900 for team 2's.
    assert env._core.bodies(0)[3 + 3]["y"] < 200 and env._core.bodies(0)[3 - 3]["y"] > 700


@pytest.mark.parametrize("agent", ["team_1_robot_2", "team_2_robot_1", "team_2_robot_3"])
def test_each_robot_agents_answer_moves_its_own_robot(agent):
    env = tarvo.multi.SoccerParallelEnv(agents="robots", max_seconds=5)
    env.reset(seed=3, options={"positions": symmetric(APART)})
    start = env._core.bodies(0).copy()
    still = np.array([1, 0, 0])  # turn by nothing: stand
    env.step({a: (np.array([0, 2000, 0]) if a == agent else still) for a in env.agents})
    after = env._core.bodies(0)
    team, robot = int(agent[5]), int(agent[-1])
    body = robot if team == 1 else -robot
    moved = {i - 3 for i in range(7) if (after[i]["x"], after[i]["y"]) != (start[i]["x"], start[i]["y"])}
    assert moved == {body}


def _shaped_episode(team, team_frame, places):
    env = tarvo.env.SoccerEnv(team=team, opponent=None, max_seconds=5, team_frame=team_frame,
                              shaping={"ball_progress": 0.01, "possession": 0.5})
    env.reset(seed=3, options={"positions": places})
    drive = np.array([[1, 0, 0], [0, 2000, 0], [1, 0, 0]])  # robot 2 into the ball
    return [env.step(drive)[1] for _ in range(5)]


def test_shaping_rewards_both_sides_alike():
    # Team 1's robot 2 behind the ball, facing the goal it attacks (x = 0);
    # the other side's robots far off. Team 2's episode is its mirror image.
    agent = {1: (1000, 300, 30), 2: (720, 450, 180), 3: (400, 200, 90)}
    far = {1: (1200, 800, 0), 2: (300, 850, 45), 3: (100, 100, 270)}
    team1 = {0: (650, 450), **agent, **{-r: p for r, p in far.items()}}
    team2 = {0: (650, 450), **{-r: mirror(p) for r, p in agent.items()}, **{r: mirror(p) for r, p in far.items()}}
    one = _shaped_episode(1, False, team1)
    framed = _shaped_episode(2, True, team2)
    absolute = _shaped_episode(2, False, team2)
    assert framed == absolute  # the frame changes what is seen, not what is earned
    assert all(r > 0.5 for r in one)  # the ball goes forward, the robot holds it
    # Alike on both sides (the tick's one-unit steps may round a unit apart
    # on the mirrored field).
    assert np.allclose(one, framed, atol=0.01 * 2)


@pytest.mark.parametrize("team, team_frame", [(1, False), (2, True), (2, False)])
def test_a_goal_with_shaping_earns_its_way_to_the_goal_line_not_the_kick_off_after_it(team, team_frame):
    # The ball 60 units before the attacked goal, the agent's robot 1
    # behind it: a goal in the first step. Its progress is those 60 units
    # (the tick's rounding may take one more), not the way back to the
    # centre spot the kick-off puts the ball on.
    near = {0: (60, 450), 1: (120, 450, 180)}
    places = near if team == 1 else {0: mirror(near[0]), -1: mirror(near[1])}
    drive = np.array([[0, 2000, 0], [1, 0, 0], [1, 0, 0]])
    shaping = {"ball_progress": 0.01}
    single = tarvo.env.SoccerEnv(team=team, team_frame=team_frame, opponent=None, max_seconds=5, shaping=shaping)
    single.reset(seed=1, options={"positions": places})
    _, reward, _, _, info = single.step(drive)
    assert info["scored"] == 1 and reward == pytest.approx(1 + 0.01 * 60, abs=0.011)
    vector = tarvo.env.VectorSoccerEnv(2, team=team, team_frame=team_frame, opponent=None, max_seconds=5,
                                       shaping=shaping)
    vector.reset(seed=1, options={"positions": places})
    _, rewards, *_ = vector.step(np.stack([drive, drive]))
    assert rewards.tolist() == [reward, reward]


@pytest.mark.parametrize("num_envs, threads", [(5, 2), (5, 4), (7, 3)])
def test_a_vector_environment_whose_matches_do_not_divide_among_its_threads(num_envs, threads):
    rng = np.random.default_rng(num_envs)
    steps = [np.stack([rng.integers(0, 2, (num_envs, 3)), rng.integers(-2000, 2001, (num_envs, 3)),
                       rng.integers(-90, 91, (num_envs, 3))], -1) for _ in range(30)]
    pooled = tarvo.env.VectorSoccerEnv(num_envs, max_seconds=1, threads=threads, spin=True)
    alone = tarvo.env.VectorSoccerEnv(num_envs, max_seconds=1, threads=1)
    assert pooled.threads == threads
    a, _ = pooled.reset(seed=8)
    b, _ = alone.reset(seed=8)
    assert np.array_equal(a, b)
    for actions in steps:
        a = pooled.step(actions)
        b = alone.step(actions)
        assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1]) and np.array_equal(a[3], b[3])
        assert [pooled.hash(i) for i in range(num_envs)] == [alone.hash(i) for i in range(num_envs)]


def test_act_batch_answers_as_act_at_the_policys_ties():
    # Robot 1: heading error exactly its threshold w (drives, > not >=);
    # robot 2: level with the ball (x == bx, not behind it) and on its line
    # (y == by); robot 3: a speed of exactly n + 0.5 (halves to even).
    policy = TargetPolicy([[0.0, 0.0, 45.0, 0.0, 0.0], [50.0, 0.0, 90.0, 0.5, 0.0],
                           [0.0, 0.0, 179.0, 0.00025, 0.0]])
    obs = np.zeros((4, 7, 5), dtype=np.int16)
    obs[:, 3, 1:3] = (600, 450)
    obs[0, 4] = (0, 700, 450 - 100, 0, 0)   # aims at (600, 450): atan2(100, -100) = 135, heading 90: e = 45
    obs[0, 4, 0] = 90
    obs[1, 5] = (0, 600, 450, 0, 0)         # on the ball
    obs[2, 6] = (180, 900, 450, 0, 0)       # facing the ball: speed 2000 * 0.00025 = 0.5 -> 0
    obs[3, 6] = (180, 900, 450, 0, 0)
    policy3 = TargetPolicy(policy.params.copy())
    policy3.params[2, 3] = 0.00075          # 1.5 -> 2
    for p in (policy, policy3):
        batch = p.act_batch(obs)
        for k in range(len(obs)):
            assert np.array_equal(batch[k], p.act(obs[k])), (k, batch[k], p.act(obs[k]))
    assert tuple(policy.act(obs[0])[0]) == (0, 0, 0)       # at the threshold: drives
    assert policy.act(obs[2])[2][1] == 0 and policy3.act(obs[3])[2][1] == 2


class _View(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int16) for name in ("heading", "x", "y", "vx", "vy")]


def test_exported_weights_keep_every_bit(tmp_path):
    # Weights one bit off a round number, on the side that decides: w just
    # under 45 turns at an error of 45 where 45 would drive; s0 just over
    # 0.00025 gives a speed a hair over 0.5, which rounds to 1, not to 0.
    w = float(np.nextafter(45.0, 0.0))
    s0 = float(np.nextafter(0.00025, 1.0))
    params = [[0.0, 0.0, w, 0.0, 0.0], [0.1 + 0.2, 1 / 3, 90.0, 1e-300, 2.0 ** -40], [0.0, 0.0, 179.0, s0, 0.0]]
    policy = TargetPolicy(params)
    table = c_source(policy).split("kParams[3][5] = {", 1)[1].split("};", 1)[0]
    written = [float(t) for t in table.replace("{", " ").replace("}", " ").replace(",", " ").split()]
    assert written == [v for row in params for v in row]
    path = build_module(policy, str(tmp_path / "libBITS.so"))
    lib = ctypes.CDLL(path)
    obs = np.zeros((7, 5), dtype=np.int16)
    obs[3, 1:3] = (600, 450)
    obs[4] = (90, 700, 350, 0, 0)
    obs[6] = (180, 900, 450, 0, 0)
    for robot in (1, 3):
        views = (_View * 7)(*[_View(*map(int, row)) for row in obs])
        out = [ctypes.c_int16(-7) for _ in range(3)]
        lib.ACAOROBO(ctypes.c_int16(robot), views, *[ctypes.byref(v) for v in out])
        assert tuple(v.value for v in out) == policy.robot_action(robot, obs)
    assert policy.robot_action(1, obs) == (1, 0, 45) and policy.robot_action(3, obs) == (0, 1, 0)
    # The same weights printed to six digits would answer otherwise.
    rounded = TargetPolicy([[float("%g" % v) for v in row] for row in params])
    assert rounded.robot_action(1, obs) != (1, 0, 45) and rounded.robot_action(3, obs) != (0, 1, 0)


def test_a_scenario_keeps_to_the_field():
    env = tarvo.env.SoccerEnv(opponent=None, max_seconds=5)
    for place in [(650, 900), (650, 0), (1300, 450), (0, 450)]:  # on the edges: placed
        env.reset(seed=1, options={"positions": {0: place}})
    for place in [(650, 901), (650, -1), (1301, 450), (-1, 450)]:
        with pytest.raises(ValueError, match="off the field"):
            env.reset(options={"positions": {0: place}})
