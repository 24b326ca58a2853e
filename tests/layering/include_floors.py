#!/usr/bin/env python3
"""Checks that no include runs up a floor.

Each folder of the tree stands on a floor and may include only its own files
and those of the folders listed for it below. A quoted include is resolved the
way the build resolves it: "folder/file.h" from the checkout's root, a bare
"file.h" from the including file's folder or from the strategy interface
(the only target that hands its folder to others). Tests may include anything.
"""
import pathlib
import re
import sys

# folder -> the folders beneath it that it may include. The core includes only
# the strategy interface; the loader the core; records and isolation the layers
# below them; the runner library those; the front ends whatever they need.
INTERFACE = {"strategy-interface"}
CORE = INTERFACE | {"simulation"}
LOADER = CORE | {"loader"}
SERVICES = LOADER | {"record", "isolation"}
RUNNER = SERVICES | {"runner"}
FLOORS = {
    "strategy-interface": set(),
    "team1-strategy": INTERFACE,
    "team2-strategy": INTERFACE,
    "simulation": INTERFACE,
    "loader": CORE,
    "record": LOADER,
    "isolation": LOADER,
    "runner": SERVICES,
    # Front ends: over the runner library, never over one another.
    "tools": RUNNER,
    "display": RUNNER,
    "python": RUNNER,
    "bench": RUNNER,
    "web": RUNNER,
}
SKIPPED = {"tests", "build", "docs", ".git", ".ci", "node_modules"}
SOURCES = {".c", ".cc", ".cpp", ".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def check(root):
    faults = []
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        if path.suffix not in SOURCES or not path.is_file():
            continue
        if rel.parts[0] in SKIPPED or rel.parts[0].startswith("build") or len(rel.parts) < 2:
            continue
        if "node_modules" in rel.parts:
            continue
        folder = rel.parts[0]
        if folder not in FLOORS:
            faults.append(f"{rel}: the folder {folder}/ has no floor; give it one in {pathlib.Path(__file__).name}")
            continue
        allowed = FLOORS[folder] | {folder}
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            if (path.parent / name).exists():
                target = (path.parent / name).resolve().relative_to(root.resolve()).parts[0]
            elif (root / name).exists():
                target = pathlib.Path(name).parts[0]
            elif (root / "strategy-interface" / name).exists():
                target = "strategy-interface"
            else:
                continue  # generated or from a package
            if target not in allowed:
                faults.append(f"{rel}: includes \"{name}\" from {target}/, above its floor "
                              f"({folder}/ may include {', '.join(sorted(allowed))})")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
    faults = check(root)
    for fault in faults:
        print(fault)
    print(f"include floors: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
