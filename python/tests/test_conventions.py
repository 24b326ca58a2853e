"""The ecosystem's conventions, on every environment and wrapper TARVO ships.

Gymnasium's check_env and vector checks and PettingZoo's API, seed and state
tests run where those packages can be imported (Debian packages neither:
those tests skip, saying so). TARVO's own table of the same conventions
always runs.
"""

import pickle

import numpy as np
import pytest

import tarvo
import tarvo.env as E
import tarvo.multi as M
import tarvo.wrappers as W

try:
    import gymnasium as gym
except ImportError:
    gym = None
try:
    import pettingzoo
except ImportError:
    pettingzoo = None

needs_gymnasium = pytest.mark.skipif(
    gym is None, reason="Gymnasium cannot be imported (not in Debian): its own checkers do not "
                        "run; TARVO's table of the same conventions does")
needs_pettingzoo = pytest.mark.skipif(
    pettingzoo is None, reason="PettingZoo cannot be imported (not in Debian): its own tests do "
                               "not run; TARVO's table of the same conventions does")

SHORT = 1.0  # 1 s episodes: 19 steps, so a few dozen steps see autoresets

MODES = [E.AutoresetMode.SAME_STEP, E.AutoresetMode.NEXT_STEP, E.AutoresetMode.DISABLED]

# The configurations the environments offer: what the agent sees, what it
# answers and from which side and frame it plays, each with each.
ENCODINGS = {"int16": None, "unit": W.UnitObservations,
             "sincos": lambda env: W.UnitObservations(env, "sincos")}
ANSWERS = {"raw": None, "unit": W.UnitActions, "discrete": W.DiscreteActions}
SIDES = {"team 1": dict(team=1), "team 1 in its frame": dict(team=1, team_frame=True),
         "team 2": dict(team=2), "team 2 in its frame": dict(team=2, team_frame=True)}


def configured(encoding, answer, side, base=E.SoccerEnv, **kwargs):
    def make():
        env = base(**SIDES[side], **kwargs)
        for wrap in (ANSWERS[answer], ENCODINGS[encoding]):
            env = env if wrap is None else wrap(env)
        return env
    return make


COMBINATIONS = [("%s seen, %s answers, %s" % (o, a, s), configured(o, a, s, max_seconds=SHORT))
                for o in ENCODINGS for a in ANSWERS for s in SIDES]
# The environment's other settings, and the team frame as a wrapper.
SINGLES = COMBINATIONS + [
    ("shaping", lambda: E.SoccerEnv(max_seconds=SHORT, shaping={"ball_progress": 0.001,
                                                                "possession": 0.01})),
    ("drill", lambda: E.SoccerEnv(opponent=None, max_seconds=SHORT)),
    ("no placement", lambda: E.SoccerEnv(placement=None, max_seconds=SHORT)),
    ("rendered", lambda: E.SoccerEnv(max_seconds=SHORT, render_mode="rgb_array")),
    ("rendered in team 2's frame", lambda: W.UnitObservations(
        E.SoccerEnv(team=2, team_frame=True, max_seconds=SHORT, render_mode="rgb_array"))),
    ("isolated", lambda: E.SoccerEnv(max_seconds=SHORT, isolated=True)),
    ("team frame over unit actions",
     lambda: W.TeamFrame(W.UnitActions(E.SoccerEnv(team=2, max_seconds=SHORT)))),
    ("team frame over both",
     lambda: W.TeamFrame(W.UnitObservations(W.DiscreteActions(E.SoccerEnv(team=2,
                                                                          max_seconds=SHORT))))),
]
# The same over the vector environment, in each autoreset mode.
VECTORS = [("%s seen, %s answers, %s, %s" % (o, a, s, m.value),
            configured(o, a, s, E.VectorSoccerEnv, num_envs=2, max_seconds=SHORT, threads=2,
                       autoreset_mode=m), m)
           for o in ENCODINGS for a in ANSWERS for s in ("team 1", "team 2 in its frame")
           for m in MODES]


def play(env, seed, steps=25):
    """(obs, reward, terminated, truncated) of `steps` steps with the action
    space's own draws, resetting where an episode ends."""
    obs, _ = env.reset(seed=seed)
    env.action_space.seed(seed)
    out = [obs]
    for _ in range(steps):
        obs, r, te, tr, _ = env.step(env.action_space.sample())
        out.append((obs, r, te, tr))
        if te or tr:
            out.append(env.reset()[0])
    return out


def same(a, b):
    return pickle.dumps(a) == pickle.dumps(b)


def in_space(space, value):
    """What Gymnasium's checker asks of an observation or an action: the
    space's own dtype and shape, and inside it."""
    value = np.asarray(value)
    return value.dtype == space.dtype and value.shape == space.shape and space.contains(value)


def spaces_are_bounded(env):
    for space in (env.observation_space, env.action_space):
        if hasattr(space, "low"):
            assert np.isfinite(space.low).all() and np.isfinite(space.high).all()
            assert (space.low < space.high).all()
        else:
            assert (np.asarray(space.nvec) > 0).all()


@pytest.mark.parametrize("name, make", SINGLES, ids=[n for n, _ in SINGLES])
def test_every_single_environment_keeps_the_conventions(name, make):
    env = make()
    base = env.unwrapped
    assert isinstance(base, E.SoccerEnv) and isinstance(base, E._EnvBase)
    if env is not base:  # a real wrapper: of Gymnasium's classes where it is there
        assert isinstance(env, W.Wrapper) and env.env is not None
    spaces_are_bounded(env)
    env.action_space.seed(1)
    assert in_space(env.action_space, env.action_space.sample())
    obs, info = env.reset(seed=5)
    assert isinstance(info, dict) and in_space(env.observation_space, obs), name
    assert env.np_random_seed == 5
    first = env.np_random.integers(1 << 30)
    again, _ = env.reset(seed=5)
    assert np.array_equal(again, obs) and env.np_random.integers(1 << 30) == first
    env.reset()  # no seed: the generator goes on, not made again
    assert env.np_random_seed == 5 and env.np_random.integers(1 << 30) != first
    assert in_space(env.observation_space, env.reset(options={})[0])
    env.reset(seed=5)
    for _ in range(22):  # past the episode's end
        obs, reward, terminated, truncated, info = env.step(env.action_space.sample())
        assert in_space(env.observation_space, obs), name
        assert isinstance(reward, float) and isinstance(terminated, bool)
        assert isinstance(truncated, bool) and isinstance(info, dict)
        if terminated or truncated:
            break
    assert truncated
    # Determinism: the same seed, the same episodes and infos, in another
    # environment and in a pickled copy too.
    assert same(play(env, 9), play(make(), 9))
    copy = pickle.loads(pickle.dumps(env))
    assert type(copy) is type(env) and same(play(copy, 9), play(env, 9))
    assert base.render_mode is None or base.render_mode in env.metadata["render_modes"]
    assert env.metadata["render_fps"] > 0
    image = env.render()
    assert (image is None) == (base.render_mode is None)
    if image is not None:
        assert image.dtype == np.uint8 and image.ndim == 3 and image.shape[2] == 3
    env.close()
    env.close()  # closing twice is harmless


@pytest.mark.parametrize("name, make, mode", VECTORS, ids=[n for n, _, _ in VECTORS])
def test_every_vector_configuration_keeps_the_conventions(name, make, mode):
    vec = make()
    n = vec.num_envs
    assert isinstance(vec.unwrapped, E.VectorSoccerEnv) and vec.metadata["autoreset_mode"] is mode
    single_obs, single_act = vec.single_observation_space, vec.single_action_space
    obs, infos = vec.reset(seed=[3, 4])
    assert in_space(vec.observation_space, obs) and vec.np_random_seed == 3
    assert all(in_space(single_obs, o) for o in obs)
    masks_follow_the_layout(infos, n)
    vec.action_space.seed(2)
    seen, ended = [obs], 0
    for _ in range(45):
        actions = vec.action_space.sample()
        assert in_space(vec.action_space, actions) and all(in_space(single_act, a) for a in actions)
        obs, rewards, terminated, truncated, infos = vec.step(actions)
        assert in_space(vec.observation_space, obs), name
        assert rewards.shape == (n,) and rewards.dtype == np.float64
        assert terminated.dtype == truncated.dtype == np.bool_
        masks_follow_the_layout(infos, n)
        for i in np.flatnonzero(infos.get("_final_obs", np.zeros(n, bool))):
            assert in_space(single_obs, infos["final_obs"][i])
        seen.append((obs, rewards, terminated, truncated))
        if (terminated | truncated).any():
            ended += 1
            if mode is E.AutoresetMode.DISABLED:
                obs, _ = vec.reset(options={"reset_mask": terminated | truncated})
                assert in_space(vec.observation_space, obs)
    assert ended >= 2
    again = make()
    again.reset(seed=[3, 4])
    again.action_space.seed(2)
    replay = [seen[0]]
    for _ in range(45):
        obs, rewards, terminated, truncated, _ = again.step(again.action_space.sample())
        replay.append((obs, rewards, terminated, truncated))
        if mode is E.AutoresetMode.DISABLED and (terminated | truncated).any():
            again.reset(options={"reset_mask": terminated | truncated})
    assert same(replay, seen)
    assert vec.render() is None
    vec.close()
    vec.close()


def test_team_frame_keeps_the_wrappers_under_it_and_refuses_what_it_cannot_make_again():
    env = W.TeamFrame(W.UnitActions(E.SoccerEnv(team=2)))
    assert env.unwrapped.team_frame and isinstance(env.env, W.UnitActions)
    assert env.action_space.dtype == np.float32 and env.action_space.high.max() == 1
    env.reset(seed=1)
    env.step(np.ones((3, 3)))  # [-1, 1] actions, taken as such
    with pytest.raises(ValueError, match=r"\[-1, 1\]"):
        env.step(np.full((3, 3), 2.0))

    class Foreign(W.Wrapper):
        pass
    with pytest.raises(TypeError, match="TeamFrame to the environment first"):
        W.TeamFrame(Foreign(E.SoccerEnv(team=2)))
    vector = W.TeamFrame(W.UnitObservations(E.VectorSoccerEnv(2, team=2)))
    assert vector.unwrapped.team_frame and vector.num_envs == 2


def test_encodings_and_the_discrete_action_table():
    obs = np.zeros((7, 5), dtype=np.int16)
    obs[:, 0] = [-90, 270, 0, 90, 180, -180, 359]
    obs[:, 1], obs[:, 2] = 1300, 0
    obs[:, 3] = [4000, -8000, 0, 0, 0, 0, 0]
    u = W.unit_observation(obs)
    assert u[0, 0] != u[1, 0]  # the degrees form keeps what the module sees
    s = W.unit_observation(obs, "sincos")
    assert s.shape == (7, 6) and np.allclose(s[0, :2], s[1, :2], atol=1e-6)  # -90 is 270
    assert np.allclose(s[4, :2], s[5, :2], atol=1e-6) and np.allclose(s[3, :2], [1, 0], atol=1e-6)
    assert (s[:, 2] == 1).all() and (s[:, 3] == -1).all() and s[0, 4] == 1 and s[1, 4] == -1
    with pytest.raises(ValueError, match="headings"):
        W.unit_observation(obs, "radians")
    # Every row of the table is an action, and no part of any is unused.
    table = W.DISCRETE_ACTIONS
    assert all(E.action_space().contains(np.tile(row, (3, 1))) for row in table)
    drive, turn = table[table[:, 0] == 0], table[table[:, 0] == 1]
    assert (drive[:, 2] == 0).all() and (turn[:, 1] == 0).all()
    env = W.DiscreteActions(E.SoccerEnv(), table=[(0, 2000, 0), (1, 0, 45)])
    assert env.action_space.nvec.tolist() == [2, 2, 2]
    with pytest.raises(ValueError, match="choice"):
        env.step(np.array([0, 1, 2]))
    with pytest.raises(ValueError, match="table"):
        W.DiscreteActions(E.SoccerEnv(), table=[(0, 3000, 0)])


class Reference:
    """N single environments stepped one after the other in each autoreset
    mode as Gymnasium's own synchronous vector environment defines them."""

    def __init__(self, n, mode, **kwargs):
        self.envs = [E.SoccerEnv(**kwargs) for _ in range(n)]
        self.mode = mode
        self.ended = np.zeros(n, dtype=bool)

    def reset(self, seeds, mask=None):
        return np.stack([e.reset(seed=None if seeds is None else s)[0]
                         if mask is None or mask[i] else None
                         for i, (e, s) in enumerate(zip(self.envs, seeds or [None] * 99))
                         if mask is None or mask[i]])

    def step(self, actions):
        out, final = [], {}
        for i, (e, a) in enumerate(zip(self.envs, actions)):
            if self.mode is E.AutoresetMode.NEXT_STEP and self.ended[i]:
                out.append((e.reset()[0], 0.0, False, False))
                self.ended[i] = False
                continue
            obs, r, te, tr, _ = e.step(a)
            if self.mode is E.AutoresetMode.SAME_STEP and (te or tr):
                final[i] = obs
                obs = e.reset()[0]
            self.ended[i] = te or tr
            out.append((obs, r, te, tr))
        obs, r, te, tr = (np.array(x) for x in zip(*out))
        return obs, r, te, tr, final


def masks_follow_the_layout(infos, n):
    for key, value in infos.items():
        if key.startswith("_"):
            assert key[1:] in infos and value.dtype == np.bool_ and value.shape == (n,)
            continue
        assert "_" + key in infos, key
        if isinstance(value, dict):
            masks_follow_the_layout(value, n)
        else:
            assert len(value) == n


@pytest.mark.parametrize("mode", MODES, ids=[m.value for m in MODES])
def test_the_vector_environment_plays_each_autoreset_mode_as_single_environments(mode):
    n, seeds = 3, [11, 12, 13]
    vec = E.VectorSoccerEnv(n, max_seconds=SHORT, threads=2, autoreset_mode=mode,
                            render_mode="rgb_array")
    assert vec.metadata["autoreset_mode"] is mode
    ref = Reference(n, mode, max_seconds=SHORT)
    obs, infos = vec.reset(seed=seeds)
    assert np.array_equal(obs, ref.reset(seeds)) and vec.np_random_seed == 11
    masks_follow_the_layout(infos, n)
    rng = np.random.default_rng(0)
    resets = 0
    for step in range(45):
        actions = np.stack([rng.integers(0, 2, (n, 3)), rng.integers(-2000, 2001, (n, 3)),
                            rng.integers(-90, 91, (n, 3))], -1)
        if mode is E.AutoresetMode.DISABLED and ref.ended.any():
            with pytest.raises(RuntimeError, match="reset_mask"):
                vec.step(actions)
            mask = ref.ended.copy()
            obs, infos = vec.reset(options={"reset_mask": mask})
            assert np.array_equal(obs[mask], ref.reset(None, mask))
            assert infos["_score"].tolist() == mask.tolist()
            ref.ended[:] = False
            resets += 1
        got = vec.step(actions)
        want = ref.step(actions)
        for g, w in zip(got[:4], want[:4]):
            assert np.array_equal(g, w), step
        masks_follow_the_layout(got[4], n)
        if want[4]:
            resets += 1
            assert sorted(want[4]) == list(np.flatnonzero(got[4]["_final_obs"]))
            for i, o in want[4].items():
                assert np.array_equal(got[4]["final_obs"][i], o)
                assert got[4]["final_info"]["ticks"][i] > 0
        else:
            assert "final_obs" not in got[4]
        resets += int(mode is E.AutoresetMode.NEXT_STEP and
                      (got[2] | got[3]).any())
    assert resets >= 2
    images = vec.render()
    assert len(images) == n and all(im.shape == images[0].shape for im in images)
    with pytest.raises(ValueError, match="list of seeds"):
        vec.reset(seed=3, options={"reset_mask": np.ones(n, bool)})


def test_vector_wrappers_convert_final_observations_spaces_and_recv():
    vec = W.UnitObservations(W.UnitActions(E.VectorSoccerEnv(2, max_seconds=SHORT)), "sincos")
    assert isinstance(vec, W.VectorObservationWrapper)
    assert vec.single_observation_space.shape == (7, 6)
    assert vec.single_observation_space.dtype == np.float32
    assert vec.single_action_space.dtype == np.float32 and vec.num_envs == 2
    obs, _ = vec.reset(seed=2)
    assert vec.observation_space.contains(obs)
    for _ in range(25):
        obs, _, _, truncated, infos = vec.step(np.zeros((2, 3, 3)))
        if truncated.any():
            break
    final = infos["final_obs"][0]
    assert final.dtype == np.float32 and final.shape == (7, 6)
    assert vec.single_observation_space.contains(final)
    vec.send(np.zeros((2, 3, 3)), [1, 0])
    got = vec.recv()
    assert got[0].dtype == np.float32 and got[0].shape == (2, 7, 6) and sorted(got[5]) == [0, 1]


def test_the_package_top_and_the_parallel_environments_conventions():
    assert tarvo.SoccerEnv is E.SoccerEnv and tarvo.VectorSoccerEnv is E.VectorSoccerEnv
    env = M.SoccerParallelEnv(agents="robots", max_cycles=7, observation="sincos",
                              robot_index=True)
    obs, infos = env.reset(seed=0, options={"options": 1})  # another's option: let through
    assert set(obs) == set(infos) == set(env.possible_agents)
    for a in env.agents:
        assert env.observation_space(a) is env.observation_space(a)
        assert env.action_space(a) is not env.action_space(env.agents[0]) or a == env.agents[0]
        assert env.observation_space(a).contains(obs[a])
        assert obs[a][7, :3].tolist() == [float(r == int(a[-1])) for r in (1, 2, 3)]
    assert env.state_space.contains(env.state())
    steps = 0
    while env.agents:
        out = env.step({a: env.action_space(a).sample() for a in env.agents})
        steps += 1
        assert env.state_space.contains(env.state())
    assert steps == 7 and all(out[3].values())
    with pytest.raises(ValueError, match="unknown"):
        E.SoccerEnv().reset(options={"options": 1})  # the single environment still refuses

    def run(seed):
        e = M.SoccerParallelEnv(max_cycles=30)
        o, _ = e.reset(seed=seed)
        for i, a in enumerate(e.possible_agents):
            e.action_space(a).seed(42 + i)
        seen = [o]
        while e.agents:
            seen.append(e.step({a: e.action_space(a).sample() for a in e.agents})[:2])
        return seen
    assert same(run(4), run(4))


# --- Gymnasium's and PettingZoo's own checkers ---

@needs_gymnasium
@pytest.mark.parametrize("name, make", SINGLES, ids=[n for n, _ in SINGLES])
def test_gymnasiums_check_env(name, make):  # pragma: no cover - Gymnasium is not in Debian
    from gymnasium.utils.env_checker import check_env
    check_env(make(), skip_render_check=False)


@needs_gymnasium
def test_gymnasium_makes_the_environments_and_its_wrappers_take_them():  # pragma: no cover
    env = gym.make("tarvo/Soccer-v0", max_seconds=SHORT)
    assert isinstance(env.unwrapped, E.SoccerEnv)
    env = gym.wrappers.ClipAction(W.UnitActions(E.SoccerEnv(max_seconds=SHORT)))
    env.reset(seed=1)
    env.step(np.full((3, 3), 5.0))
    vec = gym.make_vec("tarvo/Soccer-v0", num_envs=3, vectorization_mode="vector_entry_point",
                       max_seconds=SHORT)
    assert isinstance(vec.unwrapped, E.VectorSoccerEnv) and vec.num_envs == 3
    from gymnasium.wrappers import vector as vw
    for mode in MODES[:2]:
        v = vw.RecordEpisodeStatistics(vw.NormalizeObservation(W.UnitObservations(
            E.VectorSoccerEnv(3, max_seconds=SHORT, autoreset_mode=mode))))
        v.reset(seed=[1, 2, 3])
        for _ in range(40):
            v.step(v.action_space.sample())


@needs_gymnasium
@pytest.mark.parametrize("mode", MODES[:2], ids=[m.value for m in MODES[:2]])
def test_the_vector_environment_equals_gymnasiums_sync_vector_env(mode):  # pragma: no cover
    n = 3
    sync = gym.vector.SyncVectorEnv([lambda: E.SoccerEnv(max_seconds=SHORT)] * n,
                                    autoreset_mode=mode)
    vec = E.VectorSoccerEnv(n, max_seconds=SHORT, autoreset_mode=mode)
    a, _ = sync.reset(seed=[7, 8, 9])
    b, _ = vec.reset(seed=[7, 8, 9])
    assert np.array_equal(a, b)
    vec.action_space.seed(0)
    for _ in range(45):
        actions = vec.action_space.sample()
        for x, y in zip(sync.step(actions)[:4], vec.step(actions)[:4]):
            assert np.array_equal(x, y)


@needs_pettingzoo
def test_pettingzoos_parallel_api_seed_and_state_tests():  # pragma: no cover
    from pettingzoo.test import parallel_api_test
    for kind in ("teams", "robots"):
        parallel_api_test(M.SoccerParallelEnv(agents=kind), num_cycles=200)
    try:
        from pettingzoo.test import parallel_seed_test
    except ImportError:
        pytest.skip("this PettingZoo has no parallel_seed_test")
    parallel_seed_test(lambda: M.SoccerParallelEnv(max_cycles=100))
    try:
        from pettingzoo.test.state_test import test_parallel_env as parallel_state_test
    except ImportError:
        from pettingzoo.test import state_test
        from pettingzoo.utils import parallel_to_aec
        state_test(parallel_to_aec(M.SoccerParallelEnv(max_cycles=100)),
                   parallel_to_aec(M.SoccerParallelEnv(max_cycles=100)))
    else:
        parallel_state_test(M.SoccerParallelEnv(max_cycles=100))
