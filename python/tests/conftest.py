import os
import subprocess

import pytest

BIN_DIR = os.environ.get("TARVO_BIN_DIR", "")
TEST_MODULE_DIR = os.environ.get("TARVO_TEST_MODULE_DIR", "")


def module_path(name):
    """Path of one of the test strategy modules built beside the C++ tests."""
    path = os.path.join(TEST_MODULE_DIR, "lib%s.so" % name)
    if not os.path.exists(path):
        pytest.skip("test module %s not built" % name)
    return path


@pytest.fixture
def chasers():
    return module_path("tarvo_chaser1"), module_path("tarvo_chaser2")


# Budgets for isolated matches that a test compares with others: generous
# enough that no answer comes late however loaded the machine is.
STEADY = {"budget_ms": 5000, "hard_limit_ms": 10000}
STEADY_RUNNER = ("--budget-ms", "5000", "--hard-limit-ms", "10000")


def tarvo_match(*args):
    """Runs the headless runner; returns its stdout lines."""
    exe = os.path.join(BIN_DIR, "tarvo-match")
    # A module host's budget is wall time: on a loaded test machine a 50 ms
    # budget can drop an answer and change the match the test compares.
    if not {"--in-process", "--replay", "--help", "--budget-ms", "--hard-limit-ms"} & set(args):
        args = (*args, *STEADY_RUNNER)
    out = subprocess.run([exe, *args], check=True, capture_output=True, text=True)
    return out.stdout.splitlines()
