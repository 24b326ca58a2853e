"""The PPO example: a tiny run end to end, and its exported module's
decisions against the PyTorch policy's (skipped without python3-torch)."""

import ctypes
import os
import subprocess
import sys

import numpy as np
import pytest

torch = pytest.importorskip("torch", reason="python3-torch is not installed")

from tarvo.mlp import MLPPolicy, feature_count, features_batch  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "examples")


class View(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int16) for name in ("heading", "x", "y", "vx", "vy")]


def run_example(*args):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, "train_ppo.py"), *args],
                          capture_output=True, text=True, timeout=240)


def test_a_tiny_run_writes_everything_and_its_module_decides_as_the_network(tmp_path):
    out = tmp_path / "run"
    run = run_example("--updates", "2", "--envs", "2", "--steps", "16", "--seconds", "1",
                      "--hidden", "32,32", "--torch-threads", "1", "--threads", "1",
                      "--pairs", "1", "--snapshot-minutes", "", "--out", str(out))
    assert run.returncode == 0, run.stderr
    for name in ("log.csv", "learning_curve.png", "checkpoint.pt", "policy.npz", "libppo.so"):
        assert (out / name).exists(), name
    lines = (out / "log.csv").read_text().splitlines()
    assert lines[0].startswith("update,env_steps") and len(lines) == 3
    assert "paired matches" in run.stdout
    # The network as trained (float32) against its module (double, from the
    # same weights): the same choice for almost every view.
    saved = torch.load(out / "checkpoint.pt")
    policy = MLPPolicy.load(out / "policy.npz")
    assert policy.encoding == saved["encoding"]
    nn = torch.nn
    actor = nn.Sequential(nn.Linear(feature_count(policy.encoding), 32), nn.ReLU(),
                          nn.Linear(32, 32), nn.ReLU(), nn.Linear(32, len(policy.table)))
    actor.load_state_dict(saved["actor"])
    lib = ctypes.CDLL(str(out / "libppo.so"))
    rng = np.random.default_rng(3)
    obs = np.stack([rng.integers(-359, 360, (3000, 7)), rng.integers(0, 1301, (3000, 7)),
                    rng.integers(0, 901, (3000, 7)), rng.integers(-4000, 4001, (3000, 7)),
                    rng.integers(-4000, 4001, (3000, 7))], -1)
    with torch.no_grad():
        by_torch = actor(torch.as_tensor(features_batch(obs, policy.encoding),
                                         dtype=torch.float32)).argmax(-1)
    same = 0
    for k in range(len(obs)):
        views = (View * 7)(*[View(*map(int, row)) for row in obs[k]])
        for robot in (1, 2, 3):
            a, s, t = ctypes.c_int16(), ctypes.c_int16(), ctypes.c_int16()
            lib.ACAOROBO(ctypes.c_int16(robot), views, ctypes.byref(a), ctypes.byref(s),
                         ctypes.byref(t))
            answer = (a.value, s.value, t.value)
            assert answer == policy.robot_action(robot, obs[k])
            same += answer == tuple(int(v) for v in policy.table[int(by_torch[k, robot - 1])])
    assert same >= 0.999 * 3 * len(obs)


def test_an_output_folder_that_cannot_be_made_stops_the_run_before_training(tmp_path):
    (tmp_path / "file").write_text("")
    run = run_example("--out", str(tmp_path / "file" / "run"))
    assert run.returncode == 2 and "cannot make the folder" in run.stderr
    assert "trained" not in run.stdout
