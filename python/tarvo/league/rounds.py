"""A league run: the settings, what is missing of the rounds asked for, and
playing it."""

import argparse
import json
import os
from typing import Any, Callable, Optional, Sequence, Union

from .. import _core
from .common import DEFAULT_PAIRS, LeagueError, terminal_text
from .entries import Entry, PythonEntry
from .play import _load_error, clear_unfinished_records
from .pools import _LocalPool
from .standings import standings
from .store import League, league_error

__all__ = ["play_league", "run"]


def _settings(args: argparse.Namespace) -> dict[str, Any]:
    from .. import options
    ticks = options.match_ticks(args.ticks, args.seconds)  # tarvo-match's rules and words
    given = set()
    if args.ticks is not None or args.seconds is not None:
        given.add("ticks")
    if args.seed is not None:
        given.add("seed")
    if args.no_kickoff:
        given.add("kickoff")
    return {"ticks": ticks, "kickoff": not args.no_kickoff, "clock": "match",
            "seed": args.seed if args.seed is not None else 1, "isolated": not args.in_process,
            "budget_ms": args.budget_ms, "hard_limit_ms": args.hard_limit_ms, "given": given,
            "records": os.path.abspath(args.records) if args.records else None}


def play_league(league: League, entries: Sequence[Union[Entry, PythonEntry]], settings: dict[str, Any],
                pairs: int, rounds: int, pool: Any, say: Callable[[str], None] = lambda text: None) -> int:
    """Plays whatever the league lacks of `rounds` rounds of `pairs` pairs
    for every two loadable entries, on `pool` (the local pool or a Dask
    cluster), storing each part as it comes; `say` hears the progress.
    Returns the number of pairs played."""
    named: dict[str, tuple[str, int]] = {}
    for e in entries:
        if isinstance(e, PythonEntry) and named.setdefault(e.name, e.key) != e.key:
            raise LeagueError("two different Python teams are named %s: give each a name of its own" % e.name)
    ids = {}
    for e in entries:
        err = _load_error(e, settings)
        ids[e.key] = league.add_entry(e, err)
        if err:
            say("%s cannot play: %s" % (terminal_text(e.name), terminal_text(err)))
    playable = sorted((e for e in entries if not (e.error or league_error(league, ids[e.key]))),
                      key=lambda e: e.key)
    seen = set()
    unique = []
    for e in playable:
        if e.key not in seen:
            seen.add(e.key)
            unique.append(e)
    work: list[tuple[Any, Any, int, int]] = []
    for i, a in enumerate(unique):
        for b in unique[i + 1:]:
            done = league.played_pairs(ids[a.key], ids[b.key])
            for r in range(rounds):
                first = r * pairs
                missing = [k for k in range(first + 1, first + pairs + 1) if k not in done]
                # Each run of consecutive missing pairs is one part.
                for k in missing:
                    if work and work[-1][:2] == (a, b) and work[-1][2] + work[-1][3] == k - 1:
                        work[-1] = (a, b, work[-1][2], work[-1][3] + 1)
                    else:
                        work.append((a, b, k - 1, 1))
    total = sum(w[3] for w in work)
    if work and settings.get("records"):
        league.claim_records(settings["records"])
        for a, b, first, count in work:
            if not (isinstance(a, PythonEntry) or isinstance(b, PythonEntry)):
                clear_unfinished_records(settings["records"], a.sha256, a.side, b.sha256, b.side, first, count)
    work = split_work(work, total, getattr(pool, "jobs", 1))
    say("%d pairs to play in %d parts" % (total, len(work)))
    if not work:
        return 0
    futures = {}
    for a, b, first, count in work:
        fut = pool.submit(pool.ship(a), a.side, pool.ship(b), b.side, settings, first, count)
        futures[fut] = (a, b, first, count)
    played = 0
    stored = set()

    def keep(fut):
        nonlocal played
        a, b, first, count = futures[fut]
        lines = fut.result()
        numbers = [json.loads(line)["match"] for line, _ in lines]
        if numbers != list(range(2 * first + 1, 2 * (first + count) + 1)):
            raise LeagueError("a part of %s against %s came back with the wrong matches" % (a.name, b.name))
        league.store(ids[a.key], ids[b.key], settings["seed"], lines, settings.get("records"))
        stored.add(fut)
        played += count
        say("%s against %s: pairs %d..%d (%d of %d pairs)" % (
            terminal_text(a.name), terminal_text(b.name), first + 1, first + count, played, total))

    try:
        for fut in pool.as_completed(futures):
            keep(fut)
    except KeyboardInterrupt:
        # Whatever finished while the interrupt came is kept too; the parts
        # still playing are the pool's to end (close()).
        for fut in futures:
            if fut not in stored and _finished(fut):
                keep(fut)
        raise Interrupted(played, total) from None
    return played


class Interrupted(KeyboardInterrupt):
    """Ctrl-C during a league: `played` pairs of `total` were stored."""

    def __init__(self, played, total):
        super().__init__("%d of %d pairs kept" % (played, total))
        self.played, self.total = played, total


# A part is at most this many pairs: one transaction each, so a league
# interrupted loses at most a part's worth of each worker's play.
MAX_GROUP = 10


def split_work(work, total, jobs):
    """Parts cut into groups of consecutive pairs small enough that every
    worker has several (a league of two modules plays on every processor),
    and no larger than MAX_GROUP pairs."""
    if not total:
        return []
    group = max(1, min(MAX_GROUP, -(-total // (4 * max(1, jobs)))))
    out = []
    for a, b, first, count in work:
        for start in range(first, first + count, group):
            out.append((a, b, start, min(group, first + count - start)))
    return out


def _finished(fut):
    """A part that finished with its lines (not cancelled, not failed)."""
    try:
        if not fut.done() or fut.cancelled():
            return False
        return fut.exception(timeout=0) is None
    except Exception:
        return False


def run(db: Union[str, "os.PathLike[str]"], teams: Sequence[Any], pairs: int = DEFAULT_PAIRS, rounds: int = 1,
        seconds: Optional[float] = None, ticks: Optional[int] = None, seed: Optional[int] = None,
        kickoff: bool = True, jobs: Optional[int] = None, isolated: bool = True,
        budget_ms: int = _core.DEFAULT_BUDGET_MS, hard_limit_ms: int = _core.DEFAULT_HARD_LIMIT_MS,
        records: Optional[str] = None, say: Callable[[str], None] = lambda text: None) -> dict[str, Any]:
    """Plays what the league in database `db` lacks for `teams` and returns
    its standings (as standings() gives them, for these teams).

    A team is a module path (PATH, or PATH:2 for a team-2 module), an Entry,
    a PythonEntry, or a Python team itself (written for side 1; wrap it in
    PythonEntry for side 2 or a name of its own). isolated=True plays the
    modules in module hosts; a Python team always plays in the worker's
    interpreter. Settings as on the command line: the match length, seed
    and kick-off are fixed when the league is made."""
    entries = []
    for t in teams:
        if isinstance(t, (Entry, PythonEntry)):
            entries.append(t)
        elif isinstance(t, (str, bytes, os.PathLike)):
            entries.append(Entry.parse(os.fsdecode(t)))
        else:
            entries.append(PythonEntry(t))
    args = argparse.Namespace(ticks=ticks, seconds=seconds, seed=seed, no_kickoff=not kickoff,
                              in_process=not isolated, budget_ms=budget_ms, hard_limit_ms=hard_limit_ms,
                              records=records)
    settings = _settings(args)
    league = League(os.fspath(db))
    pool = None
    try:
        settings = league.settle(settings)
        pool = _LocalPool(jobs or os.cpu_count() or 1)
        play_league(league, entries, settings, pairs, rounds, pool, say)
        keys = {e.key for e in entries}
        return standings(league, {r["id"] for r in league.entries() if (r["sha256"], r["side"]) in keys})
    finally:
        if pool is not None:
            pool.close()
        league.close()
