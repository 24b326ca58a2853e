"""The package's types and its public face: mypy checks the package, its
stubs and the examples; every public module says what it exports
(__all__), and every public function, class and method there is typed and
documented."""
import ast
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
CHECKOUT = os.path.dirname(SOURCE)
PACKAGE = os.path.join(SOURCE, "tarvo")
# Every module of the package and its subpackages, as paths under tarvo/;
# a module whose name starts with "_" is private (a package's __init__ is not).
MODULES = sorted(os.path.relpath(os.path.join(d, f), PACKAGE)
                 for d, _, files in os.walk(PACKAGE) for f in files
                 if f.endswith(".py") and (f == "__init__.py" or not f.startswith("_")))


def built_package():
    import tarvo
    return os.path.dirname(os.path.dirname(os.path.abspath(tarvo.__file__)))


def run_mypy(*targets):
    env = dict(os.environ, PYTHONPATH=built_package())
    env.pop("LD_PRELOAD", None)  # mypy is not the code under test
    done = subprocess.run([sys.executable, "-m", "mypy", "--config-file", os.path.join(CHECKOUT, "pyproject.toml"),
                           "--no-incremental", "--cache-dir", "/dev/null", *targets],
                          cwd=built_package(), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout


def test_mypy_checks_the_package_and_the_examples():
    examples = [os.path.join(SOURCE, "examples", f) for f in sorted(os.listdir(os.path.join(SOURCE, "examples")))
                if f.endswith(".py")]
    run_mypy("-p", "tarvo")
    run_mypy(*examples)


def test_the_stubs_match_the_extension():
    # stubtest imports the extension: a sanitizer build's run-time stays preloaded.
    env = dict(os.environ, PYTHONPATH=built_package())
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "tarvo._core", "--allowlist",
                           os.path.join(SOURCE, "stubtest-allowlist.txt")],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout


def public_definitions(tree):
    """(name, node) of every public function and class at module level and
    every public method of a public class."""
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_"):
            yield node.name, node
            if isinstance(node, ast.ClassDef):
                for member in node.body:
                    if isinstance(member, ast.FunctionDef) and (
                            not member.name.startswith("_") or member.name == "__init__"):
                        yield f"{node.name}.{member.name}", member


def exported(tree):
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
            return ast.literal_eval(node.value)
    return None


@pytest.mark.parametrize("module", MODULES)
def test_every_public_module_says_what_it_exports(module):
    tree = ast.parse(open(os.path.join(PACKAGE, module)).read())
    names = exported(tree)
    assert names is not None, f"{module} has no __all__"
    defined = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and node in tree.body:
            defined.add(node.name)
    # What the module's own statements bind, also inside its if and try.
    statements = []
    pending = list(tree.body)
    while pending:
        node = pending.pop()
        statements.append(node)
        if isinstance(node, (ast.If, ast.Try)):
            pending += node.body + node.orelse + getattr(node, "finalbody", [])
            for handler in getattr(node, "handlers", []):
                pending += handler.body
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            defined.add(node.name)
    for node in statements:
        targets = node.targets if isinstance(node, ast.Assign) else [node.target] if isinstance(
            node, ast.AnnAssign) else []
        defined |= {t.id for t in targets if isinstance(t, ast.Name)}
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            defined |= {(a.asname or a.name).split(".")[0] for a in node.names}
    assert not [n for n in names if n not in defined], f"{module}: __all__ names what it does not define"




@pytest.mark.parametrize("module", MODULES)
def test_every_public_definition_is_typed_and_documented(module):
    tree = ast.parse(open(os.path.join(PACKAGE, module)).read())
    assert ast.get_docstring(tree), f"{module} has no docstring"
    names = set(exported(tree) or [])
    faults = []
    for name, node in public_definitions(tree):
        if name.split(".")[0] not in names:
            continue
        if not ast.get_docstring(node) and not (isinstance(node, ast.FunctionDef) and node.name == "__init__"):
            faults.append(f"{name}: no docstring")
        if isinstance(node, ast.FunctionDef):
            args = node.args.posonlyargs + node.args.args + node.args.kwonlyargs
            untyped = [a.arg for a in args if a.annotation is None and a.arg not in ("self", "cls")]
            untyped += [a.arg for a in (node.args.vararg, node.args.kwarg) if a is not None and a.annotation is None]
            if untyped:
                faults.append(f"{name}: untyped {', '.join(untyped)}")
            if node.returns is None:
                faults.append(f"{name}: no return type")
    assert not faults, f"{module}:\n" + "\n".join(faults)
