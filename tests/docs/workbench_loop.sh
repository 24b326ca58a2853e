#!/usr/bin/env bash
# The README's tour and the workbench's loop, command for command as
# README.md and docs/workbench.md give them, in a folder of their own that
# looks like the checkout (strategy-interface/ and build/ linked in): copy
# the example module and build it, put the robots where it goes wrong (a
# scenario), watch it there on the desktop (offscreen) for the whole loop,
# write the test and see it fail, open its record, fix the module and
# rebuild it under the running desktop, which plays the new build, and see
# the test pass.
#   workbench_loop.sh CHECKOUT BUILD_DIR
set -euo pipefail
checkout="$1"
build_dir="$2"
work="$(mktemp -d)"
desktop=""
cleanup() {
  if [ -n "$desktop" ]; then kill "$desktop" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
ln -s "$checkout/strategy-interface" strategy-interface
ln -s "$build_dir" build
export QT_QPA_PLATFORM=offscreen
fail() {
  echo "workbench loop: $*" >&2
  exit 1
}
# Waits (at most a minute of wall time, whatever the load) for a line in a file.
wait_for() {
  for _ in $(seq 600); do
    if grep -qF "$1" "$2"; then return 0; fi
    sleep 0.1
  done
  fail "no \"$1\" in $2: $(cat "$2")"
}

# README, "Write a module": copy the example, build it, play it.
cp strategy-interface/examples/example_bot.c mybot.c
cc -O2 -shared -fPIC -fvisibility=hidden -I strategy-interface mybot.c -o mybot.so
build/bin/tarvo-match --team1 ./mybot.so --seconds 30 > play.out
grep -q "^score  *[0-9]* x [0-9]*$" play.out || fail "the tour's match: $(cat play.out)"

# The workbench, step 1: the moment where it goes wrong. The desktop saves
# one with Ctrl+S; a hand-written one needs only the bodies: team 1's
# robots facing their own goal, which the example drives them into.
cat > moment.json << 'JSON'
{
  "tarvo_scenario": 1,
  "ball": {"x": 700, "y": 450},
  "team1": [
    {"x": 1000, "y": 300, "heading": 0},
    {"x": 1000, "y": 450, "heading": 0},
    {"x": 1000, "y": 600, "heading": 0}
  ],
  "team2": [
    {"x": 40, "y": 450, "heading": 90},
    {"x": 400, "y": 250, "heading": 0},
    {"x": 400, "y": 650, "heading": 0}
  ]
}
JSON

# Step 2: the desktop on the moment, running through the rest of the loop
# (real time, playing a rebuilt module at once, its record kept). The seed
# of its match clock (--clock match), drawn and printed, says it is up.
build/bin/tarvo --team1 ./mybot.so --scenario moment.json --clock match --autostart --reload-at-once \
  --record desktop.tarvo > desktop.out 2> desktop.err &
desktop=$!
wait_for "seed: " desktop.out

# Step 3: what should happen, as a test, and it fails.
cat > mybot-keeper.test.json << 'JSON'
{
  "tarvo_test": 1,
  "scenario": "moment.json",
  "team1": "mybot.so",
  "seconds": 3,
  "expect": [{"expect": "no_foul", "team": 1}]
}
JSON
if build/bin/tarvo-match --test mybot-keeper.test.json > first.out; then
  fail "the test passed before the fix: $(cat first.out)"
fi
grep -q "^FAIL mybot-keeper (mybot-keeper.test.json): tick [0-9]* ([0-9.]* s): team 1 committed a goal-area foul" first.out ||
  fail "the failing test's line: $(cat first.out)"
# Step 4: its record, kept, opens at the failing tick (the tick the line says).
grep -q "record: failed-tests/1-mybot-keeper.tarvo (tarvo --replay failed-tests/1-mybot-keeper.tarvo --at " first.out ||
  fail "the failing test's record: $(cat first.out)"
at="$(sed -n 's/.*--at \([0-9.]*\)).*/\1/p' first.out)"
build/bin/tarvo --replay failed-tests/1-mybot-keeper.tarvo --at "$at" --autostart --quit-after-seconds 1 > replay.out 2>&1 ||
  fail "the desktop cannot open the record at $at: $(cat replay.out)"

# Step 5: the fix (a robot facing its own goal turns round first), rebuilt
# with the desktop still running: it says so and plays the new build.
sed -i 's|^    \*action = ACTION_DRIVE;|    const BodyView* me = \&TARVO_VIEW_ENTRY(worldView, TARVO_TEAM1_BODY(robotNumber));\
    const int heading = ((me->heading % 360) + 360) % 360;\
    if (heading < 90 \|\| heading > 270) {\
        *action = ACTION_TURN;\
        *turn = 180;\
        return;\
    }\
    *action = ACTION_DRIVE;|' mybot.c
cc -O2 -shared -fPIC -fvisibility=hidden -I strategy-interface mybot.c -o mybot.so
wait_for "tarvo: mybot.so was rebuilt: reloading it" desktop.out

# Step 6: the tests again, beside the module, with JUnit XML.
build/bin/tarvo-match --test ./*.test.json --junit results.xml > second.out ||
  fail "the test still fails after the fix: $(cat second.out)"
grep -q "^PASS mybot-keeper (./mybot-keeper.test.json): " second.out || fail "the passing line: $(cat second.out)"
grep -q 'failures="0"' results.xml || fail "the JUnit XML: $(cat results.xml)"

# The desktop played all along, the new build from the reload on: its
# record names both and re-plays with no module.
kill -TERM "$desktop"
status=0
wait "$desktop" || status=$?
desktop=""
[ "$status" = 143 ] || fail "the desktop ended with $status: $(cat desktop.err)"
build/bin/tarvo-match --replay desktop.tarvo > replayed.out 2>&1 || fail "the desktop's record: $(cat replayed.out)"
grep -q "started from a scenario (play_on)" replayed.out || fail "the record's start: $(cat replayed.out)"
grep -q "team 1's module reloaded at tick [0-9]*: mybot.so sha256 $(sha256sum mybot.so | cut -c1-64)" replayed.out ||
  fail "the record's reload: $(cat replayed.out)"
echo "workbench loop: the module failed its test, was fixed and rebuilt under the desktop, and passes"
