#!/usr/bin/env bash
# The Debian package, installed into a fresh root with dpkg -x and used from
# there alone: the programs, the Python package, the viewer and its server,
# the header with its pkg-config file and CMake config, the man pages; and
# lintian's verdict on it.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
cd "$work"

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >cpack.log 2>&1 || { cat cpack.log; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"

# Run-time dependencies only: no development package, no build tool.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
if grep -Eq -- '-dev\b|cmake|ninja|g\+\+|clang|nodejs|npm' <<<"$depends"; then
  fail "the package depends on a build-time package: $depends"
fi

# apt can install it here: every dependency resolves (simulated, nothing
# is installed).
if command -v apt-get >/dev/null; then
  apt-get -s install "$deb" >apt.log 2>&1 && grep -q '^Inst tarvo' apt.log ||
    { cat apt.log; fail "apt cannot install the package"; }
fi

# lintian: no error. What it warns of is printed, for the log.
if command -v lintian >/dev/null; then
  lintian --fail-on error --info "$deb" 2>&1 | grep -v 'running with root privileges' || true
  lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports an error"
else
  fail "lintian is not installed (./tarvo.sh installs it)"
fi

root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"
[ ! -e "$root/usr/bin/tarvo-module-host" ] || fail "the module host is on PATH"

# A match with the shipped modules, each in its module host, found from the
# installed program alone; its record re-played to the same line.
"$bin/tarvo-match" --seed 5 --seconds 20 --record rec --json >played.json || fail "tarvo-match from the install"
grep -q '"score_left"' played.json || fail "no result line: $(cat played.json)"
"$bin/tarvo-match" --replay rec/match-1.tarvo --json >replayed.json || fail "re-play from the install"
[ "$(sed 's/}$/,"replayed":true}/' played.json)" = "$(cat replayed.json)" ] ||
  fail "the re-play differs: $(cat played.json) / $(cat replayed.json)"

# The viewer's files: one HTML file from the installed viewer.
"$bin/tarvo-match" --export-html match.html rec/match-1.tarvo || fail "--export-html from the install"
grep -q '<html' match.html || fail "--export-html wrote no page"

# The desktop program finds its default modules and host (offscreen).
if [ -x "$bin/tarvo" ]; then
  QT_QPA_PLATFORM=offscreen timeout 60 "$bin/tarvo" --autostart --speed max --quit-after-seconds 2 \
    >desktop.log 2>&1 || { cat desktop.log; fail "the desktop program from the install"; }
  grep -q '^final score' desktop.log || fail "the desktop program gave no score: $(cat desktop.log)"
fi

# The Python package, with what Debian's python3 would have on its path.
PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 - "$root" <<'PY' || fail "import tarvo from the install"
import json, sys
root = sys.argv[1]
import tarvo
assert tarvo.__file__.startswith(root), tarvo.__file__
assert tarvo._core.SHIPPED_MODULE_DIR.startswith(root), tarvo._core.SHIPPED_MODULE_DIR
m = tarvo.Match(seed=5, isolated=True).run(seconds=20)
played = json.loads(open("played.json").read())
assert json.loads(m.result_json())["score_left"] == played["score_left"]
assert json.loads(tarvo.replay("rec/match-1.tarvo"))["ticks"] == played["ticks"]
print("python: tarvo imports and plays from", tarvo._core.SHIPPED_MODULE_DIR)
PY

# The viewer's server from the install, with no folder given.
/usr/bin/python3 "$root/usr/share/tarvo/web/serve.py" --port 0 >serve.log 2>&1 &
server=$!
for _ in $(seq 100); do grep -q 'http://' serve.log && break; sleep 0.1; done
url=$(grep -o 'http://[^ ]*' serve.log) || fail "the viewer server did not start: $(cat serve.log)"
/usr/bin/python3 -c "import sys, urllib.request as u; [u.urlopen(sys.argv[1] + n).read() for n in ('', 'viewer.js', 'tarvo.wasm')]" "$url" ||
  fail "the viewer server does not serve its files"
kill "$server"; server=

# A module built against the installed header: pkg-config, then the CMake
# package config with the template project and its tests.
cflags=$(PKG_CONFIG_PATH="$root/usr/share/pkgconfig" pkg-config --define-prefix --cflags tarvo-strategy)
[[ "$cflags" == *"$root/usr/include/tarvo"* ]] || fail "pkg-config gave $cflags"
cc -O2 -shared -fPIC -fvisibility=hidden $cflags "$source/strategy-interface/examples/example_bot.c" -o bot.so
"$bin/tarvo-match" --team1 ./bot.so --seconds 5 >/dev/null || fail "a module built with pkg-config"
cmake -S "$source/docs/module-template" -B template -DCMAKE_PREFIX_PATH="$root/usr" >template.log 2>&1 &&
  cmake --build template >>template.log 2>&1 &&
  ctest --test-dir template --output-on-failure >>template.log 2>&1 || { cat template.log; fail "the module template"; }
grep -q "$root/usr/bin/tarvo-match" template/CTestTestfile.cmake || fail "the template's test does not play the installed runner"

# The man pages render.
for page in tarvo-match tarvo; do
  f="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$f" ] || fail "no man page $page(1)"
  MANWIDTH=80 man -l "$f" 2>/dev/null | grep -q -- '--help' || fail "$page(1) does not render"
done
echo "the package installs and works from its root"
