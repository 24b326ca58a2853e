"""Scenario files: a moment of a match to start from (docs/workbench.md).

The one reader is the core's, as tarvo-match --scenario and the desktop read
them; these helpers hand it a file or a dict and give back the dict with
every field, so a scenario made in Python plays the same in every front end.
"""

import json
import os

from . import _core


def scenario_text(scenario):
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


def load_scenario(scenario):
    """The scenario (a path, a dict or JSON text) as a dict with every field."""
    return json.loads(scenario_text(scenario))


def save_scenario(scenario, path):
    """Writes a scenario (a dict, or anything load_scenario takes) to path."""
    text = scenario_text(scenario)
    with open(path, "w") as f:
        f.write(text)
