#!/usr/bin/env python3
"""Checks that no include runs up a floor.

Each folder of the tree stands on a floor and may include only its own files
and those of the folders listed for it below. A quoted include is resolved the
way the build resolves it: "folder/file.h" from the checkout's root, a bare
"file.h" from the including file's folder or from the strategy interface
(the only target that hands its folder to others). Tests may include anything.

Some folders have floors of their own inside them (SUB_FLOORS): the desktop's
drawing and play stand beneath its windows, and those beneath the start-up.
A file in one of their sub-folders may include its own sub-folder and those
listed for it. The same holds for the browser page's modules (TypeScript
imports, which must also never come round in a circle) and for the Python
package's imports.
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
    "web": RUNNER,
    # The benchmarks measure the library and the desktop's drawing.
    "bench": RUNNER | {"display"},
}
# folder -> its sub-folder -> the sibling sub-folders beneath it.
SUB_FLOORS = {
    "display": {
        # The field view and what it draws; pacing, stepping and the replay.
        "drawing": set(),
        "play": set(),
        # The two forms and their readouts show what play plays on what drawing draws.
        "windows": {"drawing", "play"},
        "startup": {"drawing", "play", "windows"},
    },
    "python": {
        # The native binding, the package over it, and what uses the package.
        "src": set(),
        "tarvo": {"src"},
        "tests": {"src", "tarvo"},
        "bench": {"src", "tarvo"},
        "examples": {"src", "tarvo"},
    },
    "web": {
        # The core compiled for the page, and the page's scripts.
        "wasm": set(),
        "src": {"wasm"},
    },
}
SKIPPED = {"tests", "build", "docs", ".git", ".ci", "node_modules"}
SOURCES = {".c", ".cc", ".cpp", ".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# import ... from "./x", import "./x", export ... from "./x", import type ...
TS_IMPORT = re.compile(r'^\s*(?:import|export)\b[^"\';]*?(?:from\s*)?["\'](\.{1,2}/[^"\']+)["\']', re.M)
PY_IMPORT = re.compile(r'^\s*(?:from\s+([\w.]+)\s+import|import\s+([\w.]+))', re.M)


def place(rel):
    """(folder, sub-folder or None) of a path relative to the root."""
    parts = rel.parts
    folder = parts[0]
    sub = parts[1] if folder in SUB_FLOORS and len(parts) > 2 else None
    return folder, sub


def allowed_sub(folder, sub, target_sub):
    return target_sub is None or target_sub == sub or target_sub in SUB_FLOORS[folder].get(sub, set())


def skipped(rel):
    return (rel.parts[0] in SKIPPED or rel.parts[0].startswith("build") or len(rel.parts) < 2
            or "node_modules" in rel.parts)


def check_includes(root, path, rel, faults):
    folder, sub = place(rel)
    allowed = FLOORS[folder] | {folder}
    for name in INCLUDE.findall(path.read_text(errors="replace")):
        if (path.parent / name).exists():
            target = (path.parent / name).resolve().relative_to(root.resolve())
        elif (root / name).exists():
            target = pathlib.Path(name)
        elif (root / "strategy-interface" / name).exists():
            target = pathlib.Path("strategy-interface") / name
        else:
            continue  # generated or from a package
        target_folder, target_sub = place(target)
        if target_folder not in allowed:
            faults.append(f"{rel}: includes \"{name}\" from {target_folder}/, above its floor "
                          f"({folder}/ may include {', '.join(sorted(allowed))})")
        elif target_folder == folder and sub is not None and not allowed_sub(folder, sub, target_sub):
            below = sorted(SUB_FLOORS[folder][sub] | {sub})
            faults.append(f"{rel}: includes \"{name}\" from {folder}/{target_sub}/, above its floor "
                          f"({folder}/{sub}/ may include {', '.join(f'{folder}/{b}' for b in below)})")


def check_sub_folder(rel, faults):
    folder, sub = place(rel)
    if folder in SUB_FLOORS and sub is None and len(rel.parts) == 2 and rel.suffix in SOURCES:
        faults.append(f"{rel}: a source directly in {folder}/; put it in one of its sub-folders "
                      f"({', '.join(sorted(SUB_FLOORS[folder]))})")
        return False
    if sub is not None and sub not in SUB_FLOORS[folder]:
        faults.append(f"{rel}: the folder {folder}/{sub}/ has no floor; give it one in "
                      f"{pathlib.Path(__file__).name}")
        return False
    return True


def check_ts(root, files, faults):
    """The page's modules: imports keep to the sub-floors and never close a circle."""
    graph = {}
    for path in files:
        rel = path.relative_to(root)
        folder, sub = place(rel)
        graph[path] = []
        for name in TS_IMPORT.findall(path.read_text(errors="replace")):
            target = (path.parent / name)
            if target.suffix != ".ts":
                target = target.with_name(target.name + ".ts")
            if not target.exists():
                continue
            trel = target.resolve().relative_to(root.resolve())
            tfolder, tsub = place(trel)
            if tfolder != folder or not allowed_sub(folder, sub, tsub):
                faults.append(f"{rel}: imports \"{name}\" from {'/'.join(trel.parts[:-1])}/, above its floor")
            graph[path].append(target.resolve())
    # Depth first: a module met again while still open closes a circle.
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                ring = stack[stack.index(nxt):] + [nxt]
                faults.append("import circle: " + " -> ".join(str(p.relative_to(root.resolve())) for p in ring))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    graph = {p.resolve(): targets for p, targets in graph.items()}
    for node in sorted(graph):
        if node not in state:
            visit(node)


def check_py(root, files, faults):
    """The Python side: the package never imports the tests', benchmarks' or examples' modules."""
    owner = {}
    for path in files:
        rel = path.relative_to(root)
        _, sub = place(rel)
        if sub == "tarvo":
            owner["tarvo"] = sub
        elif sub is not None:
            owner.setdefault(path.stem, sub)
    for path in files:
        rel = path.relative_to(root)
        folder, sub = place(rel)
        if sub is None:
            continue
        for a, b in PY_IMPORT.findall(path.read_text(errors="replace")):
            top = (a or b).split(".")[0]
            target_sub = owner.get(top)
            if target_sub is not None and not allowed_sub(folder, sub, target_sub):
                faults.append(f"{rel}: imports {top} from {folder}/{target_sub}/, above its floor")


def check(root):
    faults = []
    ts, py = [], []
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        if not path.is_file() or skipped(rel):
            continue
        folder = rel.parts[0]
        if path.suffix == ".ts" and folder in SUB_FLOORS:
            if check_sub_folder(rel, faults):
                ts.append(path)
            continue
        if path.suffix == ".py" and folder == "python":
            py.append(path)
            continue
        if path.suffix not in SOURCES:
            continue
        if folder not in FLOORS:
            faults.append(f"{rel}: the folder {folder}/ has no floor; give it one in {pathlib.Path(__file__).name}")
            continue
        if check_sub_folder(rel, faults):
            check_includes(root, path, rel, faults)
    check_ts(root, ts, faults)
    check_py(root, py, faults)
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
