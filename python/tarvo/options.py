"""tarvo-match's option rules for the package's command lines.

The tournament and the league share options with tarvo-match (the match's
length, the seed and clock, the modules' limits, the matches to play). They
hand the values given to tarvo-match's own parser, bound in the extension,
so that a value is accepted or refused by all three alike and a refusal is
worded as tarvo-match words it.
"""
import argparse
from typing import Any

from . import _core

__all__ = ["check", "match_ticks"]

def _text(value: Any) -> str:
    # A float as the shortest text that reads back to it: 1.001, not 1.00099...
    return repr(value) if isinstance(value, float) else str(value)


def _args(given: dict[str, Any]) -> list[str]:
    args: list[str] = []
    for name, value in given.items():
        if value is None or value is False:
            continue
        flag = "--" + name.replace("_", "-")
        args += [flag] if value is True else [flag, _text(value)]
    return args


def match_ticks(ticks: Any = None, seconds: Any = None) -> int:
    """The running ticks of a match given as ticks or seconds (or neither:
    the default), as tarvo-match reads them; ValueError in its words."""
    return int(_core.match_options(_args({"ticks": ticks, "seconds": seconds}))["ticks"])


def check(ap: argparse.ArgumentParser, **given: Any) -> dict[str, Any]:
    """The options as tarvo-match reads them (a dict: ticks, kickoff, matches,
    jobs, in_process, budget_ms, hard_limit_ms, overrun_limit, wall_limit,
    clock, seed, elo0, elo1, alpha, beta, max_pairs). given: option names
    with "_" for "-" and their values; None or False is an option not given,
    True a flag. A refusal ends the program through ap.error with
    tarvo-match's message."""
    try:
        return _core.match_options(_args(given))
    except ValueError as e:
        ap.error(str(e))
