#!/usr/bin/env python3
"""The include-floor check on small trees: a loop through the desktop's
sub-floors, a circle of the page's imports, the Python package importing a
test's module, and a sub-folder no floor was given for."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import include_floors  # noqa: E402


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp(prefix="tarvo-floors-"))
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    return root


class SubFloors(unittest.TestCase):
    def test_a_loop_through_the_desktops_sub_floors_is_refused_where_it_climbs(self):
        # drawing -> play -> windows -> drawing: the last step goes down, the
        # other two up.
        root = tree({
            "display/drawing/bench.cpp": '#include "display/play/session.h"\n',
            "display/play/session.h": '#include "display/windows/readouts.h"\n',
            "display/windows/readouts.h": '#include "display/drawing/view.h"\n',
            "display/drawing/view.h": '#include "simulation/world.h"\n',
            "simulation/world.h": "",
        })
        faults = include_floors.check(root)
        self.assertEqual(len(faults), 2, faults)
        self.assertTrue(faults[0].startswith('display/drawing/bench.cpp: includes "display/play/session.h" '
                                             "from display/play/, above its floor"), faults)
        self.assertTrue(faults[1].startswith('display/play/session.h: includes "display/windows/readouts.h" '
                                             "from display/windows/, above its floor"), faults)

    def test_the_same_tree_without_the_loop_passes(self):
        root = tree({
            "display/startup/main.cpp": '#include "display/windows/form.h"\n',
            "display/windows/form.h": '#include "display/play/player.h"\n#include "display/drawing/view.h"\n',
            "display/play/player.h": "",
            "display/drawing/view.h": "",
            "bench/display_bench.cpp": '#include "display/play/player.h"\n',
        })
        self.assertEqual(include_floors.check(root), [])

    def test_a_circle_of_the_pages_imports_is_named(self):
        root = tree({
            "web/src/core.ts": 'import type { Stats } from "./stats";\n',
            "web/src/stats.ts": 'import { RED } from "./field";\n',
            "web/src/field.ts": 'import type { Body } from "./core";\n',
            "web/src/main.ts": 'import { Core } from "./core";\n',
        })
        self.assertEqual(include_floors.check(root),
                         ["import circle: web/src/core.ts -> web/src/stats.ts -> web/src/field.ts -> web/src/core.ts"])

    def test_the_python_package_never_imports_a_tests_module(self):
        root = tree({
            "python/tarvo/env.py": "import numpy\nfrom strategies import Chaser\n",
            "python/tests/strategies.py": "import tarvo\n",
        })
        self.assertEqual(include_floors.check(root),
                         ["python/tarvo/env.py: imports strategies from python/tests/, above its floor"])

    def test_a_sub_folder_without_a_floor_is_named(self):
        root = tree({"display/extra/thing.cpp": "", "display/loose.cpp": ""})
        faults = include_floors.check(root)
        self.assertEqual(len(faults), 2, faults)
        self.assertIn("display/extra/thing.cpp: the folder display/extra/ has no floor", faults[0] + faults[1])
        self.assertIn("display/loose.cpp: a source directly in display/", faults[0] + faults[1])


if __name__ == "__main__":
    unittest.main()
