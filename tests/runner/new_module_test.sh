#!/usr/bin/env bash
# ./tarvo.sh new-module as its README says: the project it writes builds
# against this build, passes its own tests, passes the contract check and
# its behaviour test, and plays; a bad name and a used folder are refused.
#   new_module_test.sh CHECKOUT BUILD_DIR
set -euo pipefail
checkout="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$checkout/tarvo.sh" new-module nm_bot "$work/nm_bot"
cd "$work/nm_bot"
cmake -S . -B build -DTarvo_DIR="$build/cmake" > /dev/null
cmake --build build > /dev/null
ctest --test-dir build --output-on-failure --timeout 120
"$build/bin/tarvo-match" --check build/libnm_bot.so
"$build/bin/tarvo-match" --test nm_bot.test.json --record "$work/failed"
"$build/bin/tarvo-match" --team1 build/libnm_bot.so --seconds 10 --seed 2 --json | grep -q '"score_left"'
for bad in 9lives "two words" "../up" ""; do
  if "$checkout/tarvo.sh" new-module "$bad" "$work/bad" 2> "$work/err"; then
    echo "new-module took the name '$bad'" >&2
    exit 1
  fi
  grep -q "NAME must be a C identifier" "$work/err"
done
if "$checkout/tarvo.sh" new-module again "$work/nm_bot" 2> "$work/err"; then
  echo "new-module wrote into a folder that was not empty" >&2
  exit 1
fi
grep -q "exists and is not empty" "$work/err"
echo "new-module: the project builds, passes its tests and plays"
