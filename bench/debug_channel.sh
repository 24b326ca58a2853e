#!/usr/bin/env bash
# What the debug channel costs a whole tarvo-match run, timed from outside:
# a 600 s match of the tests' chaser against the shipped ZORVIK2, the
# chaser drawing nothing or 100 lines a cycle, in this process and in module
# hosts (the default). Where the processes land on the machine moves a run by
# several per cent, so the two are timed in turns: ROUNDS rounds of hyperfine
# --runs RUNS each, and the median of all a command's runs is given, with the
# load average before and after.
#   bench/debug_channel.sh [BUILD_DIR] [ROUNDS] [RUNS]   (default build, 5, 10)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-5}"
runs="${3:-10}"
modules="$build/tests/support/modules"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in in-process isolated; do
  flag=$([ "$mode" = in-process ] && echo --in-process || true)
  for round in $(seq "$rounds"); do
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$out/$mode-$round.json" \
      "$build/bin/tarvo-match --seconds 600 --seed 5 --team1 $modules/libtarvo_chaser1.so $flag" \
      "$build/bin/tarvo-match --seconds 600 --seed 5 --team1 $modules/libtarvo_chaser1_draw100.so $flag" \
      >"$out/hyperfine.log" 2>&1 || { cat "$out/hyperfine.log" >&2; exit 1; }
  done
  python3 - "$mode" "$out"/"$mode"-*.json <<'PY'
import json, statistics, sys
plain, drawing = [], []
for name in sys.argv[2:]:
    a, b = json.load(open(name))["results"]
    plain += a["times"]
    drawing += b["times"]
p, d = statistics.median(plain) * 1000, statistics.median(drawing) * 1000
print(f"{sys.argv[1]:<11} plain {p:6.1f} ms   drawing 100 lines a cycle {d:6.1f} ms   ({100 * (d / p - 1):+.1f} %, "
      f"{len(plain)} runs each)")
PY
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
