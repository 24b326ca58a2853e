#!/usr/bin/env bash
# Runs a test program while a loop keeps every processor this process may
# use busy: the module tests must judge a module by its own processor time
# and by limits far above what they test, never by how soon the machine
# came round to it. The program gets at most SECONDS; each loop ends by
# itself once this script has gone, however it went.
#   beside_busy_loops.sh SECONDS PROGRAM [ARGUMENTS...]
set -uo pipefail
seconds="$1"
shift
loops=()
stop() { for p in "${loops[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap stop EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$(nproc)"); do
  sh -c 'while kill -0 "$PPID" 2>/dev/null; do :; done' &
  loops+=("$!")
done
timeout --kill-after=10 "$seconds" "$@"
