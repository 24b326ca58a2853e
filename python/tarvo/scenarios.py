"""Scenario files: a moment of a match to start from (docs/workbench.md).

The one reader is the core's, as tarvo-match --scenario and the desktop read
them; these helpers hand it a file or a dict and give back the dict with
every field, so a scenario made in Python plays the same in every front end.
"""

import json
import os
from typing import Any, Union

from . import _core

__all__ = ["scenario_text", "load_scenario", "save_scenario"]

#: A scenario as the calls take it: a file's path, its dict or its JSON text.
ScenarioLike = Union[str, bytes, "os.PathLike[str]", dict[str, Any]]


def scenario_text(scenario: ScenarioLike) -> str:
    """The JSON text of a scenario given as a path, a dict or JSON text,
    checked by the core's reader (ValueError naming what is wrong)."""
    if isinstance(scenario, dict):
        text, name = json.dumps(scenario), "scenario"
    elif isinstance(scenario, (str, bytes, os.PathLike)) and not (
            isinstance(scenario, str) and scenario.lstrip().startswith("{")):
        name = os.fsdecode(scenario)
        with open(scenario, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    elif isinstance(scenario, str):
        text, name = scenario, "scenario"
    else:
        raise TypeError("a scenario is a file's path, its dict or its JSON text, not %s"
                        % type(scenario).__name__)
    return _core.scenario_json(text, name)


def load_scenario(scenario: ScenarioLike) -> dict[str, Any]:
    """The scenario (a path, a dict or JSON text) as a dict with every field."""
    loaded: dict[str, Any] = json.loads(scenario_text(scenario))
    return loaded


def save_scenario(scenario: ScenarioLike, path: Union[str, "os.PathLike[str]"]) -> None:
    """Writes a scenario (a dict, or anything load_scenario takes) to path."""
    text = scenario_text(scenario)
    with open(path, "w") as f:
        f.write(text)
