"""What every part of the league shares: its settings' defaults, the
database's version and the error it reports."""

from typing import Optional, Union

from .. import _core

__all__ = ["SCHEMA_VERSION", "TICKS_PER_SECOND", "SPRT", "DEFAULT_PAIRS", "PRIOR_DRAWN_PAIRS", "Z95", "LeagueError",
           "terminal_text"]

SCHEMA_VERSION = 1
TICKS_PER_SECOND = _core.TICKS_PER_SECOND
SPRT = _core.SPRT_DEFAULTS  # elo0, elo1, alpha, beta, max_pairs, as tarvo-match has them
DEFAULT_PAIRS = 10
# Bradley-Terry on pair scores: one virtual drawn pair between every two
# modules that met keeps an unbeaten module's rating finite.
PRIOR_DRAWN_PAIRS = 1.0
Z95 = 1.959963984540054


class LeagueError(RuntimeError):
    """A league that cannot be made, resumed or played as asked."""


def terminal_text(text: Optional[Union[str, bytes]]) -> str:
    """A name or reason (from a module's file name, a module, a shared
    database) made safe to print, by tarvo-match's rule: control characters
    and line breaks escaped, bytes that are no UTF-8 as \\xNN."""
    if text is None:
        return ""
    if isinstance(text, str):
        given = text
        try:
            text = given.encode("utf-8", "surrogateescape")  # a file name's raw bytes as they were
        except UnicodeEncodeError:
            text = given.encode("utf-8", "surrogatepass")
    return _core.terminal_text(bytes(text))


def tarvo_version():
    """This TARVO's version, as the build wrote it."""
    try:
        from .. import _version
        return _version.VERSION
    except ImportError:
        return "unknown"
