#!/usr/bin/env bash
# What the machine-share rule costs and saves, timed from outside with
# /usr/bin/time: the wall time and the processor time (of the run and every
# process it started) of
#   batch    100 isolated matches of S seconds as one batch
#   pairs    the same 100 matches as 50 pairs (--pairs)
#   league   a league of 4 modules x P pairs (python3 -m tarvo.league)
#   busy     the batch started while a loop runs on every processor, the
#            loops ending a second later
#   pinned   8 isolated 60 s matches under taskset -c 0, against
#   inproc   the same in-process
# each RUNS times, the median given with the load average before and after.
#   bench/machine_share.sh [BUILD_DIR] [RUNS] [SECONDS] [LEAGUE_PAIRS]   (default build, 5, 10, 20)
# BIN and PYDIR in the environment point at another build's programs and
# Python package (to time an older build beside this one).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
runs="${2:-5}"
seconds="${3:-10}"
pairs="${4:-20}"
bin="${BIN:-$build/bin}"
pydir="${PYDIR:-$build/python}"
modules="$build/tests/support/modules"
out="$(mktemp -d)"
loops=()
stop_loops() { for p in "${loops[@]}"; do kill "$p" 2>/dev/null || true; done; loops=(); }
trap 'stop_loops; rm -rf "$out"' EXIT

# Runs "$@" once; appends "wall cpu" to $out/$name.
timed() {
  local name="$1"
  shift
  /usr/bin/time -f "%e %U %S" -o "$out/time" "$@" >/dev/null 2>"$out/err" || { cat "$out/err" >&2; exit 1; }
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$out/time" >>"$out/$name"
}

busy_start() {
  for _ in $(seq "$(nproc)"); do
    sh -c 'while :; do :; done' &
    loops+=("$!")
  done
  ( sleep 1; kill "${loops[@]}" 2>/dev/null || true ) &
}

batch=("$bin/tarvo-match" --seconds "$seconds" --seed 7 --matches 100)
paired=("$bin/tarvo-match" --seconds "$seconds" --seed 7 --pairs --matches 50)
league=(env PYTHONPATH="$pydir" /usr/bin/python3 -m tarvo.league --quiet --pairs "$pairs" --seconds "$seconds"
  "$bin/libZORVIK1.so" "$bin/libZORVIK2.so:2" "$modules/libtarvo_chaser1.so" "$modules/libtarvo_chaser2.so:2")
pinned=(taskset -c 0 "$bin/tarvo-match" --seconds 60 --seed 7 --matches 8)

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
  timed batch "${batch[@]}"
  timed pairs "${paired[@]}"
  rm -f "$out/league.sqlite"
  timed league "${league[@]}" --db "$out/league.sqlite"
  busy_start
  timed busy "${batch[@]}"
  stop_loops
  timed pinned "${pinned[@]}"
  timed inproc "${pinned[@]}" --in-process
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out" <<'PY'
import os, statistics, sys
out = sys.argv[1]
for name in ("batch", "pairs", "league", "busy", "pinned", "inproc"):
    rows = [tuple(map(float, line.split())) for line in open(os.path.join(out, name))]
    wall = statistics.median(r[0] for r in rows)
    cpu = statistics.median(r[1] for r in rows)
    print(f"{name:<7} wall {wall:7.2f} s   cpu {cpu:7.2f} s   ({len(rows)} runs)")
PY
