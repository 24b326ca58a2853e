#!/usr/bin/env bash
# Writes a strategy module project to start from: the template's source, its
# CMake file and unit test (docs/module-template), a scenario and a
# behaviour test of it, and a README with the loop of writing a module.
#   new_module.sh TEMPLATE_DIR NAME [DIR]
# NAME names the module (libNAME.so) and its files: a C identifier, so that
# it is a safe file name and CMake target alike. DIR (default ./NAME) must
# not exist yet or be empty.
set -euo pipefail
template="$1"
name="${2:-}"
dir="${3:-$name}"
if [[ ! "$name" =~ ^[A-Za-z_][A-Za-z0-9_]{0,63}$ ]]; then
  echo "new-module: NAME must be a C identifier of 1 to 64 letters, digits and _ (not starting with a digit): '$name'" >&2
  exit 2
fi
if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
  echo "new-module: $dir exists and is not empty; give a new folder" >&2
  exit 2
fi
mkdir -p "$dir"
# The template with its name replaced: file names and contents.
sed "s/mybot/$name/g" "$template/CMakeLists.txt" > "$dir/CMakeLists.txt"
sed "s/mybot/$name/g" "$template/mybot.c" > "$dir/$name.c"
sed "s/mybot/$name/g" "$template/mybot_test.c" > "$dir/${name}_test.c"

cat > "$dir/ball-at-rest.scenario.json" <<JSON
{
  "tarvo_scenario": 1,
  "start": "play_on",
  "seed": 1,
  "ball": {"x": 500, "y": 700, "vx": 0, "vy": 0},
  "team1": [
    {"x": 1230, "y": 450, "heading": 180},
    {"x": 800, "y": 300, "heading": 180},
    {"x": 800, "y": 600, "heading": 180}
  ],
  "team2": [
    {"x": 40, "y": 450, "heading": 90},
    {"x": 200, "y": 150, "heading": 0},
    {"x": 200, "y": 250, "heading": 0}
  ]
}
JSON

cat > "$dir/$name.test.json" <<JSON
{
  "tarvo_test": 1,
  "name": "$name's chasers reach a ball at rest",
  "scenario": "ball-at-rest.scenario.json",
  "team1": "build/lib$name.so",
  "team2": "ZORVIK2",
  "seconds": 8,
  "expect": [
    {"expect": "touch", "team": 1, "within": 8},
    {"expect": "no_goal", "goal": "right"}
  ]
}
JSON

cat > "$dir/README.md" <<MD
# $name: a TARVO strategy module

\`$name.c\` plays team 1 (bodies +1..+3, attacking the left goal, x = 0): robot 1
keeps goal, robots 2 and 3 turn towards the ball and drive at it. Its two
functions, \`POSICIONA\` and \`ACAOROBO\`, are the whole contract with the
simulator (\`tarvo_strategy.h\`, and TARVO's docs/writing-a-module.md).

Build it against an installed TARVO, or a checkout's build with
\`-DTarvo_DIR=/path/to/tarvo/build/cmake\`:

    cmake -S . -B build && cmake --build build
    ctest --test-dir build                        # its unit test and a whole match
    tarvo-match --check build/lib$name.so         # the contract, before a league does
    tarvo-match --test $name.test.json            # its behaviour test

The loop: watch it (\`tarvo --team1 build/lib$name.so\`), pause where it
goes wrong and save the moment as a scenario (Ctrl+S), write what must
happen from there as a test like \`$name.test.json\`, change the module,
rebuild (the desktop reloads it at the next kick-off, or at once on
Ctrl+R), and run the tests again.
MD
echo "new-module: wrote $dir ($name.c, CMakeLists.txt, ${name}_test.c, $name.test.json, ball-at-rest.scenario.json, README.md)"
