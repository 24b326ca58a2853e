"""A sequential test of one module against another, in pairs."""

import os
from typing import Any, Optional, Union

from .. import _core
from .common import SPRT, TICKS_PER_SECOND, LeagueError
from .entries import Entry

__all__ = ["sprt"]


def sprt(new: Union[str, Entry], old: Union[str, Entry], elo0: float = SPRT["elo0"], elo1: float = SPRT["elo1"],
         alpha: float = SPRT["alpha"], beta: float = SPRT["beta"], max_pairs: int = SPRT["max_pairs"],
         seconds: float = _core.DEFAULT_TICKS / TICKS_PER_SECOND, seed: int = 1, jobs: Optional[int] = None,
         isolated: bool = True, budget_ms: int = _core.DEFAULT_BUDGET_MS,
         hard_limit_ms: int = _core.DEFAULT_HARD_LIMIT_MS) -> dict[str, Any]:
    """Pairs of NEW against OLD (Entries, or PATH / PATH:2 texts) until the
    sequential test decides; the same run as tarvo-match --sprt. Returns a
    dict: pentanomial, pairs, llr, lower, upper, verdict, elo (elo, low,
    high, score and method: "stopped test" where it allows for the test's
    stop, else "fixed sample"; infinite ends are float("inf") or
    float("-inf")), sides (NEW's wins, draws and losses as team 1 and as
    team 2) and warnings (where a module's side looks wrong)."""
    from .. import _core
    a = new if isinstance(new, Entry) else Entry.parse(new)
    b = old if isinstance(old, Entry) else Entry.parse(old)
    for m in (a, b):
        if m.error:
            raise LeagueError(m.error)
    out = _core.play_pairs(a.local_path(), a.side, b.local_path(), b.side, round(seconds * TICKS_PER_SECOND),
                           True, "match", seed, 0, max_pairs, jobs or os.cpu_count() or 1, isolated, budget_ms,
                           hard_limit_ms,
                           {"elo0": elo0, "elo1": elo1, "alpha": alpha, "beta": beta, "max_pairs": max_pairs},
                           # The hashed copies play; warnings name the files given.
                           name_a=os.path.basename(a.path), name_b=os.path.basename(b.path))
    result = dict(out["sprt"])
    result.update(pentanomial=out["pentanomial"], pairs=sum(out["pentanomial"]), elo=out["elo"],
                  failed_pairs=out["failed_pairs"], sides=out["sides"], warnings=out["warnings"])
    return result
