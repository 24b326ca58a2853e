#!/usr/bin/env bash
# pip install --no-build-isolation of the checkout, offline, into a fresh
# virtual environment over Debian's python3 and its packages; the installed
# package then plays from there alone, its module host inside it.
#   pip_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# The build being tested already holds the targets, so pip builds nothing anew.
(cd "$source" && TARVO_CMAKE_BUILD_DIR="$build" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$work/venv/bin/python3" -m pip install --no-build-isolation --no-index -q .) >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; fail "pip install"; }

cd "$work"
env -u PYTHONPATH "$work/venv/bin/python3" - "$work/venv" <<'PY' || fail "the installed package"
import json, os, sys
venv = sys.argv[1]
import tarvo
assert tarvo.__file__.startswith(venv), tarvo.__file__
assert tarvo._core.SHIPPED_MODULE_DIR.startswith(venv), tarvo._core.SHIPPED_MODULE_DIR
here = os.path.dirname(tarvo.__file__)
for name in ("py.typed", "_core.pyi"):
    assert os.path.exists(os.path.join(here, name)), name
m = tarvo.Match(seed=5, isolated=True).run(seconds=10)
assert json.loads(m.result_json())["ticks"] == 20000
print("pip: tarvo", tarvo.__file__, "plays with", tarvo._core.SHIPPED_MODULE_DIR)
PY
