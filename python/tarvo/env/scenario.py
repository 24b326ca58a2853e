"""The start of a match: its clock, and the scenario of reset's options."""

from typing import Any, Optional

import numpy as np
import numpy.typing as npt

from .. import _core
from ..scenarios import scenario_text

__all__ = []  # type: list[str]


def _start_match(env: Any, seed: Optional[int],
                 options: Optional[dict[str, Any]]) -> Optional[tuple[npt.NDArray[np.int64], int, Optional[str]]]:
    """What a reset of one match sets before it: the match clock, at the
    first reset and whenever a seed is given (later resets go on with the
    clock's own sequence), and the scenario of reset's options. Returns the
    scenario, None where none was given."""
    if seed is not None:
        env._seed = seed
        env._clock_set = False
    if not env._clock_set:
        if env.clock == "match" and env._seed is None:
            env._seed = _core.seed_from_wall_clock()
        env._core.set_clock(env.clock, env._seed if env.clock == "match" else None)
        env._clock_set = True
    scenario = _scenario(options)
    if scenario is None:
        env._core.clear_scenario(0)
    else:
        env._core.set_scenario(0, *scenario)
    return scenario


def _scenario(options: Optional[dict[str, Any]]) -> Optional[tuple[npt.NDArray[np.int64], int, Optional[str]]]:
    """(positions as a (7, 4) int array with a use flag, robots mask, the
    scenario file's JSON text or None) from reset's options; None where not
    given. options["scenario"] is a scenario file (a path) or its dict, in
    the format of docs/workbench.md: the episode starts from its moment, the
    way tarvo-match --scenario starts a match; "positions" then move bodies
    of that moment."""
    if not options:
        return None
    unknown = set(options) - {"positions", "robots", "scenario"}
    if unknown:
        raise ValueError("unknown reset option(s): %s" % ", ".join(sorted(map(str, unknown))))
    places = np.zeros((7, 4), dtype=np.int64)
    for body, place in dict(options.get("positions") or {}).items():
        body = int(body)
        if not -3 <= body <= 3:
            raise ValueError("positions: body %d is not one of -3..3" % body)
        place = tuple(place)
        if len(place) not in (2, 3):
            raise ValueError("positions: body %d needs (x, y) or (x, y, heading)" % body)
        x, y = int(place[0]), int(place[1])
        if not (0 <= x <= 1300 and 0 <= y <= 900):
            raise ValueError("positions: body %d at (%d, %d) is off the field" % (body, x, y))
        heading = int(place[2]) if len(place) == 3 else None
        places[body + 3] = (1, x, y, 0 if heading is None else heading)
        if heading is None:
            places[body + 3, 0] = 2  # keep the heading
    robots = options.get("robots")
    mask = 7
    if robots is not None:
        mask = 0
        for r in robots:
            if int(r) not in (1, 2, 3):
                raise ValueError("robots: %r is not a robot 1..3" % (r,))
            mask |= 1 << (int(r) - 1)
    moment = options.get("scenario")
    return places, mask, None if moment is None else scenario_text(moment)
