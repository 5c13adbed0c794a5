#!/usr/bin/env bash
# interrupt.sh: how soon Ctrl-C ends a -c run, and what it leaves.
#
#   bench/interrupt.sh SARN...         (default: the build's sarn)
#
# For each program, ROUNDS times (interleaved): starts it in a process group
# of its own (as a terminal's foreground job) with -c over five files, each
# command appending its entry to a trace file and sleeping 2 s; 0.3 s after
# the first command began, sends SIGINT (then, in a second set of rounds,
# SIGQUIT) to the group, and prints the time from the signal to the
# program's end, its status as the shell reports it, and the commands run.
# A run that goes on past the signal runs the other four commands (8 s
# more). Not a test: timings, on a shared machine.
#
# Settings (environment): ROUNDS (default 5), RESULTS (writes
# RESULTS/interrupt.txt when set).
set -euo pipefail
set -m  # each background job leads a process group of its own

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
ROUNDS=${ROUNDS:-5}
(($# > 0)) || set -- "${BUILD:-$root/build-bench}/src/sarn/sarn"
progs=()
for p in "$@"; do progs+=("$(realpath "$p")"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in a b c d e; do : >"$work/$n"; done
cmd='printf "%s\n" # >> trace; : > started; sleep 2'

now() { date +%s%N; }

one() {  # program signal
  rm -f "$work/trace" "$work/started"
  (cd "$work" && exec "$1" -c "$cmd" a b c d e) >/dev/null 2>&1 &
  local pid=$!
  while [[ ! -e $work/started ]]; do
    kill -0 "$pid" 2>/dev/null || { echo "interrupt.sh: $1 did not start its command" >&2; exit 1; }
    sleep 0.01
  done
  sleep 0.3
  local t0 t1 status=0
  t0=$(now)
  kill -"$2" -- -"$pid"
  wait "$pid" || status=$?
  t1=$(now)
  printf '%-40s %-4s %8.3f s  status %3d  commands %d\n' "$1" "$2" "$(((t1 - t0) / 1000))e-6" \
    "$status" "$(wc -l <"$work/trace")"
}

out=${RESULTS:+$RESULTS/interrupt.txt}
out=${out:-$work/out}
# Not in a pipeline: a pipeline's part is a subshell, without job control.
{
  printf '# interrupt.sh: time from the signal to the end, %s rounds\n' "$ROUNDS"
  for sig in INT QUIT; do
    for ((r = 0; r < ROUNDS; r++)); do
      for p in "${progs[@]}"; do one "$p" "$sig"; done
    done
  done
} >"$out"
cat "$out"
