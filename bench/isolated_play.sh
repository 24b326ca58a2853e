#!/usr/bin/env bash
# What isolated play costs beside in-process play, timed from outside in one
# interleaved run (each round runs every case once, in turn, so that a change
# of load meets all of them alike):
#   start0 / start1  tarvo-match --ticks 0 in-process / isolated: the
#                    difference is starting and ending the two module hosts
#                    (and, isolated, the two template hosts they fork from)
#   batch0 / batch1  the same for a batch of BATCH matches of no ticks at one
#                    job: the difference over BATCH is the hosts' start-up a
#                    match of a batch
#   match0 / match1  a 60 s match of ZORVIK1 against ZORVIK2 under
#                    taskset -c CPU, in-process / isolated (one processor:
#                    the hosts sleep between requests, the match kept to it)
#   sprt0 / sprt1    tarvo-match --sprt of ZORVIK1 against itself at 15 jobs,
#                    in-process / isolated: pairs a second
# ROUNDS rounds; medians of wall time and of processor time (perf stat).
#   bench/isolated_play.sh [BUILD_DIR] [ROUNDS] [CPU] [BATCH]   (default build, 15, 3, 50)
# BIN in the environment points at another build's programs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-15}"
cpu="${3:-3}"
batch="${4:-50}"
bin="${BIN:-$build/bin}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
match="$bin/tarvo-match"
z1="$bin/libZORVIK1.so"
z2="$bin/libZORVIK2.so"

# Runs "$@" once; appends "wall cpu" seconds (cpu: the task-clock of the run
# and every process it started, from perf stat) to $out/$name; keeps its stdout.
timed() {
  local name="$1"
  shift
  local t0 t1
  t0=$(date +%s%N)
  perf stat -x, -e task-clock -o "$out/stat" -- "$@" >"$out/stdout" 2>"$out/err" || { cat "$out/err" >&2; exit 1; }
  t1=$(date +%s%N)
  local cpu
  cpu=$(awk -F, '$3 == "task-clock" { print $1 }' "$out/stat")
  awk -v w="$((t1 - t0))" -v c="$cpu" 'BEGIN { printf "%.6f %.6f\n", w / 1e9, c / 1e3 }' >>"$out/$name"
}

# The pairs an --sprt run played, from its summary.
pairs_of() { awk '$1 == "pairs" { print $2; exit }' "$out/stdout"; }

start=("$match" --team1 "$z1" --team2 "$z2" --ticks 0 --seed 5)
batched=("$match" --team1 "$z1" --team2 "$z2" --ticks 0 --seed 5 --matches "$batch" --jobs 1)
game=(taskset -c "$cpu" "$match" --team1 "$z1" --team2 "$z2" --seconds 60 --seed 5)
sprt=("$match" --sprt "$z1" "$z1" --seconds 60 --seed 5 --jobs 15)

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$rounds"); do
  timed start0 "${start[@]}" --in-process
  timed start1 "${start[@]}"
  timed batch0 "${batched[@]}" --in-process
  timed batch1 "${batched[@]}"
  timed match0 "${game[@]}" --in-process
  timed match1 "${game[@]}"
  timed sprt0 "${sprt[@]}" --in-process
  pairs_of >>"$out/sprt0.pairs"
  timed sprt1 "${sprt[@]}"
  pairs_of >>"$out/sprt1.pairs"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out" "$batch" <<'PY'
import os, statistics, sys
out = sys.argv[1]
batch = int(sys.argv[2])
def rows(name, col):
    return [float(line.split()[col]) for line in open(os.path.join(out, name))]
med = statistics.median
for what, col in (("wall", 0), ("processor time", 1)):
    print(f"-- {what}, medians of {len(rows('start0', 0))} rounds")
    s0, s1 = med(rows("start0", col)), med(rows("start1", col))
    print(f"start-up    in-process {s0*1e3:7.1f} ms   isolated {s1*1e3:7.1f} ms   hosts {1e3*(s1-s0):6.1f} ms a match")
    b0, b1 = med(rows("batch0", col)), med(rows("batch1", col))
    print(f"a batch of {batch} in-process {b0*1e3:7.1f} ms   isolated {b1*1e3:7.1f} ms   hosts {1e3*(b1-b0)/batch:6.2f} ms a match")
    m0, m1 = med(rows("match0", col)), med(rows("match1", col))
    print(f"60 s match  in-process {m0*1e3:7.1f} ms   isolated {m1*1e3:7.1f} ms   ratio {m1/m0:5.2f}")
    p0, p1 = rows("sprt0.pairs", 0), rows("sprt1.pairs", 0)
    r0 = med(p / t for p, t in zip(p0, rows("sprt0", col)))
    r1 = med(p / t for p, t in zip(p1, rows("sprt1", col)))
    unit = "pairs a second" if col == 0 else "pairs a processor-second"
    print(f"--sprt      in-process {r0:7.1f}   isolated {r1:7.1f} {unit}   ratio {r1/r0:5.2f}"
          f"   (pairs {med(p0):.0f} / {med(p1):.0f})")
PY
