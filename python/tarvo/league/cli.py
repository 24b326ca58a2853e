"""The command line: python3 -m tarvo.league."""

import argparse
import json
import os
import signal
import sys
import time
from typing import Any, Callable, Optional, Sequence

from .. import _core
from .common import DEFAULT_PAIRS, SPRT, TICKS_PER_SECOND, LeagueError, terminal_text
from .entries import Entry, PythonEntry
from .page import DEFAULT_VIEWER, standings_html, standings_json
from .pools import _DaskPool, _LocalPool
from .rounds import Interrupted, _settings, play_league
from .sprt import sprt
from .standings import standings
from .store import League
from .text import standings_text

__all__ = ["main"]


def _parser() -> argparse.ArgumentParser:
    """The command line's options."""
    ap = argparse.ArgumentParser(prog="python3 -m tarvo.league",
                                 description="A round robin of paired matches between strategy modules.")
    ap.add_argument("modules", nargs="*", help="module files: PATH (team 1's side) or PATH:2")
    ap.add_argument("--python", action="append", default=[], metavar="MODULE:ATTRIBUTE",
                    help="a Python team: an importable module's team object or class (MODULE:ATTRIBUTE, "
                         "MODULE:ATTRIBUTE:2 for team 2); repeat for more")
    ap.add_argument("--db", default="league.sqlite", help="the league's database (default league.sqlite)")
    ap.add_argument("--pairs", type=int, default=DEFAULT_PAIRS, help="pairs per pairing and round (default 10)")
    ap.add_argument("--rounds", type=int, default=1, help="rounds (default 1)")
    length = ap  # --ticks against --seconds: tarvo-match's rule (options.check)
    length.add_argument("--ticks", type=int, help="running ticks per match")
    length.add_argument("--seconds",
                        help="match time per match (default %g)" % (_core.DEFAULT_TICKS / TICKS_PER_SECOND))
    ap.add_argument("--no-kickoff", action="store_true", help="start without a kick-off")
    ap.add_argument("--seed", type=int, help="seed of the match clock (default 1; fixed when the league is made)")
    ap.add_argument("--jobs", type=int, help="local worker processes (default: one per core)")
    ap.add_argument("--dask", action="store_true", help="play on a local Dask cluster")
    ap.add_argument("--scheduler", help="play on the Dask cluster of this scheduler (tcp://HOST:8786)")
    ap.add_argument("--workers", type=int, help="workers of the local Dask cluster")
    ap.add_argument("--in-process", action="store_true", help="modules in the match processes, no module hosts")
    ap.add_argument("--budget-ms", type=int,
                    help="time a module's call may take (default %d)" % _core.DEFAULT_BUDGET_MS)
    ap.add_argument("--hard-limit-ms", type=int,
                    help="past this a host is killed (default %d)" % _core.DEFAULT_HARD_LIMIT_MS)
    ap.add_argument("--html", help="write the standings page here")
    ap.add_argument("--records", help="keep every match's record under this folder (one folder a pairing); "
                                      "the page links to them")
    ap.add_argument("--viewer", default=DEFAULT_VIEWER,
                    help="the browser viewer the page's record links open (default %s, as ./tarvo.sh web "
                         "--records FOLDER serves it)" % DEFAULT_VIEWER)
    ap.add_argument("--json", action="store_true", help="the standings as one JSON object on stdout")
    ap.add_argument("--quiet", action="store_true", help="no progress on stderr")
    ap.add_argument("--sprt", action="store_true", help="a sequential test of the first module against the second")
    ap.add_argument("--elo0", type=float, default=SPRT["elo0"], help="H0: NEW no better (default %g)" % SPRT["elo0"])
    ap.add_argument("--elo1", type=float, default=SPRT["elo1"], help="H1: NEW better (default %g)" % SPRT["elo1"])
    ap.add_argument("--alpha", type=float, default=SPRT["alpha"], help="default %g" % SPRT["alpha"])
    ap.add_argument("--beta", type=float, default=SPRT["beta"], help="default %g" % SPRT["beta"])
    ap.add_argument("--max-pairs", type=int, default=SPRT["max_pairs"],
                    help="the sequential test's cap on pairs (default %d)" % SPRT["max_pairs"])
    return ap


def _sequential_test(args: argparse.Namespace, settings: dict[str, Any]) -> None:
    """--sprt: the test of the first module against the second, its line
    (or JSON) on stdout and its warnings on stderr."""
    r = sprt(args.modules[0], args.modules[1], args.elo0, args.elo1, args.alpha, args.beta,
             args.max_pairs, settings["ticks"] / TICKS_PER_SECOND, settings["seed"], args.jobs,
             settings["isolated"], args.budget_ms, args.hard_limit_ms)
    from .. import pairs_text
    if args.json:
        print(json.dumps(pairs_text.json_safe(r)))
    else:
        print(pairs_text.sprt_line(r))
    for w in r["warnings"]:
        print("tarvo.league: warning: %s" % terminal_text(w), file=sys.stderr)


def _report(args: argparse.Namespace, league: League, entries: list[Any], say: Callable[[str], None]) -> None:
    """The standings of the entries given (every entry when none was), as
    text or JSON on stdout and, with --html, as a page."""
    ids = None
    if entries:
        keys = {e.key for e in entries}
        ids = {r["id"] for r in league.entries() if (r["sha256"], r["side"]) in keys}
    data = standings(league, ids)
    if args.json:
        print(json.dumps(standings_json(data, args.pairs)))
        for w in data["warnings"]:
            say("warning: %s" % w)
    else:
        sys.stdout.write(standings_text(data))
    if args.html:
        with open(args.html, "w", encoding="utf-8") as f:
            f.write(standings_html(data, pairs=args.pairs, viewer=args.viewer))


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line (argv: its arguments, sys.argv[1:] by default):
    plays the league, or the sequential test, and prints (and writes) the
    standings. Returns the exit status."""
    ap = _parser()
    args = ap.parse_args(argv)

    def say(text: str) -> None:
        if not args.quiet:
            print("tarvo.league: %s" % terminal_text(text), file=sys.stderr, flush=True)

    if args.pairs < 1 or args.rounds < 1:
        ap.error("--pairs and --rounds must be 1 or more")
    if args.jobs is not None and args.jobs < 1:
        ap.error("--jobs must be 1 or more")
    # What tarvo-match shares, by tarvo-match's own rules and words.
    from .. import options
    o = options.check(ap, ticks=args.ticks, seconds=args.seconds, seed=args.seed, in_process=args.in_process,
                      budget_ms=args.budget_ms, hard_limit_ms=args.hard_limit_ms)
    args.budget_ms, args.hard_limit_ms = o["budget_ms"], o["hard_limit_ms"]
    try:
        settings = _settings(args)
        if args.sprt:
            if len(args.modules) != 2 or args.python:
                ap.error("--sprt takes two modules: NEW OLD")
            _sequential_test(args, settings)
            return 0
        entries = [Entry.parse(m) for m in args.modules] + [PythonEntry.parse(t) for t in args.python]
        league = League(args.db)
    except (LeagueError, ValueError, OSError) as e:
        print("tarvo.league: %s" % terminal_text(str(e)), file=sys.stderr)
        return 1
    pool: Any = None
    try:
        settings = league.settle(settings)
        if entries:
            pool = (_DaskPool(args.scheduler, args.workers) if args.dask or args.scheduler
                    else _LocalPool(args.jobs or os.cpu_count() or 1))
            start = time.monotonic()
            played = play_league(league, entries, settings, args.pairs, args.rounds, pool, say)
            say("%d pairs played in %.1f s" % (played, time.monotonic() - start))
        _report(args, league, entries, say)
    except Interrupted as e:
        # Said even with --quiet: it is the run's outcome, not progress.
        print("tarvo.league: interrupted: the %d pairs that finished (of %d) are kept in %s; run again to "
              "play the rest" % (e.played, e.total, terminal_text(args.db)), file=sys.stderr, flush=True)
        return 128 + signal.SIGINT
    except KeyboardInterrupt:
        say("interrupted: what finished is kept in %s" % args.db)
        return 128 + signal.SIGINT
    except (LeagueError, OSError, ValueError) as e:
        print("tarvo.league: %s" % terminal_text(str(e)), file=sys.stderr)
        return 1
    finally:
        if pool is not None:
            pool.close()
        league.close()
    return 0
