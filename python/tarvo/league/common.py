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


def terminal_text(text):
    """A name or reason (from a module's file name, a module, a shared
    database) made safe to print, by tarvo-match's rule: control characters
    and line breaks escaped, bytes that are no UTF-8 as \\xNN."""
    if text is None:
        return ""
    if isinstance(text, str):
        try:
            text = text.encode("utf-8", "surrogateescape")  # a file name's raw bytes as they were
        except UnicodeEncodeError:
            text = text.encode("utf-8", "surrogatepass")
    return _core.terminal_text(bytes(text))


def tarvo_version():
    """This TARVO's version, as the build wrote it."""
    try:
        from .. import _version
        return _version.VERSION
    except ImportError:
        return "unknown"
