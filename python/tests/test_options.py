"""The tournament and the league take the options they share with
tarvo-match by tarvo-match's own rules: the same values accepted, the same
refused, in the same words."""
import os
import subprocess

import pytest

from tarvo import league, tournament
from conftest import BIN_DIR


def runner_says(args):
    """tarvo-match's refusal of a command line (None: accepted)."""
    r = subprocess.run([os.path.join(BIN_DIR, "tarvo-match"), *args, "--help"], capture_output=True, text=True)
    if r.returncode == 0:
        return None
    line = r.stderr.strip()
    assert line.startswith("tarvo-match: ") and line.endswith(" (see --help)"), line
    return line[len("tarvo-match: "):-len(" (see --help)")]


def python_says(parse, args, capsys):
    """What an argparse front end says refusing args (None: accepted)."""
    try:
        parse(args)
    except SystemExit as e:
        assert e.code == 2
        err = capsys.readouterr().err.strip().splitlines()[-1]
        return err.split(": error: ", 1)[1]
    return None


def league_parse(args):
    # The league's checks, up to (not into) playing: no module is given.
    league.main([*args, "--db", os.devnull, "--quiet", "--json"])


@pytest.mark.parametrize("args", [
    ["--ticks", "0"],  # a 0-tick match: the league refused it, the others accepted it
    ["--seconds", "1.001"],
    ["--seconds", "1e3"],
    ["--seconds", "nan"],
    ["--ticks", "-1"],
    ["--ticks", "5", "--seconds", "1"],
    ["--seed", "4294967296"],
    ["--budget-ms", "0"],
    ["--budget-ms", "1000", "--hard-limit-ms", "1000"],  # a budget equal to the hard limit
    ["--budget-ms", "2000"],
    ["--hard-limit-ms", "3600001"],
    ["--in-process", "--budget-ms", "100"],
], ids=lambda a: " ".join(a))
def test_shared_options_are_taken_as_tarvo_match_takes_them(args, capsys, tmp_path, monkeypatch):
    want = runner_says(args)
    monkeypatch.chdir(tmp_path)
    assert python_says(lambda a: tournament._parse_command_line(a), args, capsys) == want, "tournament"
    assert python_says(league_parse, args, capsys) == want, "league"


def test_match_seconds_round_to_the_nearest_tick(capsys):
    args, ticks, _ = tournament._parse_command_line(["--seconds", "1.001", "--seed", "1"])
    assert ticks == 2002  # 2002.0 ticks, not truncated to 2001
    import argparse
    made = argparse.Namespace(ticks=None, seconds=1.001, seed=None, no_kickoff=False, in_process=True,
                              budget_ms=50, hard_limit_ms=1000, records=None)
    assert league._settings(made)["ticks"] == 2002  # as league.run() and the command line take it
    from tarvo import _core
    assert _core.match_options(["--seconds", "1.001"])["ticks"] == 2002
    assert _core.match_options(["--ticks", "0"])["ticks"] == 0


@pytest.mark.parametrize("budget, hard", [(0, 1000), (50, 0), (50, 3600001), (2000, 1000)])
def test_the_python_calls_refuse_limits_in_tarvo_matchs_words(budget, hard):
    import tarvo
    want = runner_says(["--budget-ms", str(budget), "--hard-limit-ms", str(hard)])
    with pytest.raises(ValueError) as e:
        tarvo.Match(isolated=True, budget_ms=budget, hard_limit_ms=hard)
    assert str(e.value) == want
