#!/usr/bin/env bash
# walk_pool.sh: the parallel walk's figures against an earlier sarn, in
# interleaved rounds (the machine is shared: every command runs once per
# round, in turn, and the medians are compared).
#
#   OLD=old/sarn NEW=new/sarn bench/walk_pool.sh [ROUNDS]
#
# Cases: the warm 840k tree (linux10) with -r -n zzzz_nomatch at the default
# thread count, 64 and 1, beside ten floor walkers in parallel (one per copy:
# the parallel floor); futex calls per directory (perf stat -e
# syscalls:sys_enter_futex; median of three) at the default count and 64;
# the 4.2M-entry tree (linux50, 50 hard-linked copies of linux: made here
# with cp -al when missing) beside the 840k tree, for the time per entry;
# two CPUs (taskset -c 0,1) beside bfs -L; peak resident memory (GNU time's
# %M, median of three) at 1, 15 and 64 threads on the long-message tree
# (pressure_tree.sh, in PRESSURE_TREE, default $TMPDIR/sarn-pressure-tree),
# linux10 and linux50. Wall and CPU (task-clock,
# children included) are perf stat's, through sh -c (about 1 ms each).
# Needs perf (linux-perf), GNU time, bfs; TREES as for walk.sh
# (default /work/trees), FLOOR the floor walker (default: built by build.sh).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=${1:-10}
: "${OLD:?OLD: the earlier sarn}" "${NEW:?NEW: the sarn to measure}"
TREES=${TREES:-/work/trees}
FLOOR=${FLOOR:-$("$here/build.sh" floor_walk)/bench/floor_walk}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [[ ! -d $TREES/linux50 ]]; then
  mkdir -p "$TREES/linux50.tmp"
  for i in $(seq 0 49); do cp -al "$TREES/linux" "$TREES/linux50.tmp/copy$i"; done
  mv "$TREES/linux50.tmp" "$TREES/linux50"
fi
ptree=$("$here/pressure_tree.sh" "${PRESSURE_TREE:-${TMPDIR:-/tmp}/sarn-pressure-tree}")

# Interleaved rounds of the commands; prints the median wall and CPU (ms).
compare() {
  local n=$#
  for ((r = 0; r < rounds; ++r)); do
    for ((i = 1; i <= n; ++i)); do
      perf stat -e task-clock sh -c "${!i} >/dev/null 2>&1" 2>&1 |
        awk '/task-clock/{gsub(",","",$1); t=$1} /seconds time elapsed/{w=$1*1000} END{print w, t}' >> "$tmp/all.$i"
    done
  done
  for ((i = 1; i <= n; ++i)); do
    cut -d' ' -f1 "$tmp/all.$i" | sort -g | awk '{w[NR]=$1} END{printf "wall %8.1f ms  ", w[int((NR+1)/2)]}'
    cut -d' ' -f2 "$tmp/all.$i" | sort -g | awk -v c="${!i}" '{t[NR]=$1} END{printf "cpu %8.1f ms  %s\n", t[int((NR+1)/2)], c}'
    rm -f "$tmp/all.$i"
  done
}

floors=$tmp/floors.sh
{ echo '#!/bin/sh'; for i in $(seq 0 9); do echo "$FLOOR -q $TREES/linux10/copy$i &"; done; echo wait; } > "$floors"
chmod +x "$floors"
walk="-r -n zzzz_nomatch"
echo "== warm linux10: ten parallel floors, default threads, 64, 1"
compare "$floors" "$OLD $walk $TREES/linux10" "$NEW $walk $TREES/linux10" \
  "SARN_THREADS=64 $OLD $walk $TREES/linux10" "SARN_THREADS=64 $NEW $walk $TREES/linux10" \
  "SARN_THREADS=1 $OLD $walk $TREES/linux10" "SARN_THREADS=1 $NEW $walk $TREES/linux10"
dirs=$(find "$TREES/linux10" -type d | wc -l)
echo "== futex calls per directory ($dirs directories)"
for bin in "$OLD" "$NEW"; do
  for t in "" 64; do
    n=$(for r in 1 2 3; do env ${t:+SARN_THREADS=$t} perf stat -x, -e syscalls:sys_enter_futex $bin $walk "$TREES/linux10" 2>&1 >/dev/null | cut -d, -f1; done | sort -n | sed -n 2p)
    echo "$bin ${t:-default}: $n futex calls, $(awk -v n="$n" -v d="$dirs" 'BEGIN{printf "%.4f", n/d}') per directory"
  done
done
echo "== 4.2M entries ($(find "$TREES/linux50" | wc -l)) beside 840k ($(find "$TREES/linux10" | wc -l))"
compare "$OLD $walk $TREES/linux50" "$NEW $walk $TREES/linux50" "$OLD $walk $TREES/linux10" "$NEW $walk $TREES/linux10"
echo "== two CPUs"
compare "taskset -c 0,1 bfs -L $TREES/linux10 -name zzzz_nomatch" "taskset -c 0,1 $OLD $walk $TREES/linux10" "taskset -c 0,1 $NEW $walk $TREES/linux10"
echo "== peak resident memory (KB), median of three"
for tree in "$ptree" "$TREES/linux10" "$TREES/linux50"; do
  for bin in "$OLD" "$NEW"; do
    line="$(basename "$tree") $bin"
    for t in 1 15 64; do
      m=$(for r in 1 2 3; do SARN_THREADS=$t /usr/bin/time -o "$tmp/tm" -f %M $bin $walk "$tree" >/dev/null 2>&1 || true; cat "$tmp/tm"; done | sort -n | sed -n 2p)
      line="$line | $t: $m"
    done
    echo "$line"
  done
done
