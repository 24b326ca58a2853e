"""A league of strategy modules: a round robin of paired matches, ratings
fitted to every result, kept in one SQLite file.

    python3 -m tarvo.league A.so B.so:2 C.so ... [--python MODULE:ATTRIBUTE ...] [--db league.sqlite]
        [--pairs P] [--rounds R] [--seconds S | --ticks N] [--seed S]
        [--scheduler tcp://HOST:8786 | --dask] [--workers W] [--jobs J]
        [--html standings.html] [--json]

    python3 -m tarvo.league --sprt NEW OLD [--elo0 0 --elo1 10 --alpha 0.05
        --beta 0.05 --max-pairs N] ...

Each module is written for one side: ``PATH`` for team 1's side, ``PATH:2``
for team 2's. Every two modules meet in pairs of matches: each pair is one
seed played twice, the modules exchanging sides (a module on the other side
sees the field mirrored), and each round plays P pairs of every pairing.

Results go into the database as they come, a small group of consecutive
pairs of one pairing in one transaction (small enough that even two modules
keep every worker busy), so a league that is interrupted (Ctrl-C, a kill, a
crash) keeps what it finished (Ctrl-C stores what finished and ends the
workers at once; a killed league's workers end with it), and started again plays only what is missing; a module
added later plays only its own pairings; a module whose file changed is a
new entry (modules are known by the SHA-256 of their file and their side).
Ratings are a Bradley-Terry fit to all pair scores (Elo scale, relative to
the league's mean, with 95 % intervals that follow the pairs' own spread),
never a running update; see docs/league.md for what they mean.

Matches run on the local pool by default (--jobs processes), or on a Dask
cluster (--dask for a local one, --scheduler for a running one), with the
same results for the same seed. A forfeit counts as a loss and its reason
is kept. A module that cannot be loaded is listed as such and plays no
match. A database written by a newer version, or one holding anything the
league does not make (a trigger, a view, another table or index), is refused
and left untouched; one run holds a database at a time.

Python teams play beside the modules: ``--python MODULE:ATTRIBUTE`` (or
``MODULE:ATTRIBUTE:2`` for a team written for team 2) names a team object,
or a class made with no arguments, in an importable module; from Python,
``run(db, [path, MyTeam(), PythonEntry(team, side=2, name="mine")])``. A
Python team is known by its name, the source file of its class and its
pickled state (see PythonEntry), plays its pairs in the worker processes
(it must pickle), always in the worker's interpreter, never in a module
host; a Python team that raises forfeits that match. Naming a Python team
imports and runs its module with the user's own rights, unsandboxed.

--sprt NEW OLD plays pairs of NEW against OLD until the sequential test
decides whether NEW is better (Elo >= elo1) or not (Elo <= elo0), as
tarvo-match --sprt does, with the same statistics.
"""

# One job a file: entries (modules and Python teams), play (a part of a
# pairing on a worker), store (the database), ratings, pools (where parts
# play), rounds (a league run), standings, page (HTML), text, sprt, cli.
from .common import (DEFAULT_PAIRS, PRIOR_DRAWN_PAIRS, SCHEMA_VERSION, SPRT, TICKS_PER_SECOND, Z95,
                     LeagueError)  # noqa: F401
from .entries import Entry, PythonEntry, _class_source  # noqa: F401
from .play import (_Across, _digest, _load_error, _pair_points, _play_python_part, _record_folder,
                   _record_kept, play_part, record_of)  # noqa: F401
from .store import _SCHEMA, League, league_error  # noqa: F401
from .ratings import fit_ratings  # noqa: F401
from .pools import _DaskPool, _LocalPool  # noqa: F401
from .standings import standings  # noqa: F401
from .rounds import _settings, play_league, run  # noqa: F401
from .page import _file_url, standings_html  # noqa: F401
from .text import standings_text  # noqa: F401
from .sprt import sprt  # noqa: F401
from .cli import main  # noqa: F401

__all__ = ["LeagueError", "League", "Entry", "PythonEntry", "run", "fit_ratings", "standings_html", "sprt", "main"]
