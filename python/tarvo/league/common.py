"""What every part of the league shares: its settings' defaults, the
database's version and the error it reports."""

from .. import _core


SCHEMA_VERSION = 1
TICKS_PER_SECOND = _core.TICKS_PER_SECOND
SPRT = _core.SPRT_DEFAULTS  # elo0, elo1, alpha, beta, max_pairs, as tarvo-match has them
DEFAULT_PAIRS = 10
# Bradley-Terry on pair scores: one virtual drawn pair between every two
# modules that met keeps an unbeaten module's rating finite.
PRIOR_DRAWN_PAIRS = 1.0
Z95 = 1.959963984540054


class LeagueError(RuntimeError):
    pass
