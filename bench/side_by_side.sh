#!/usr/bin/env bash
# side_by_side.sh: two builds of sarn on the local trees, in alternating
# hyperfine rounds, and the ratio of their medians.
#
#   bench/side_by_side.sh NEW_SARN OLD_SARN [ROUNDS]
#
# Cases: walk-big (linux10, ~840,000 entries) with the default threads and
# with SARN_THREADS=1, walk (linux, ~84,000 entries), startup (an empty
# directory), cold (walk with the page cache dropped before every run,
# where that is permitted). Each round is one hyperfine invocation of both
# commands, their order swapped every round; the table gives the medians of
# all runs of all rounds, their ratio, the least of each, and the load
# average at the rounds' starts.
#
# Both programs are first copied to one folder of their own (a fresh copy
# each, with names of one length) and, before each start-up round, the page
# cache is dropped and both are read back in one go: how the kernel caches
# a program file (a file just written by the linker is cached in small
# pieces, a copy read back in large ones) moved its start-up by up to 15 %
# between two copies of one binary, far more than any difference of code.
#
# TREES is the trees' folder (bench/trees.sh; default bench/trees). Needs
# hyperfine and python3; root for the cold case and the start-up's cache
# drop (without it the start-up is timed as the programs are cached).
set -euo pipefail
new=$1 old=$2 rounds=${3:-3}
trees=${TREES:-bench/trees}
for t in linux linux10; do
  [ -d "$trees/$t" ] || { echo "no tree $trees/$t (run bench/trees.sh or set TREES)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/sarn-sbs.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$new" "$work/new"
cp "$old" "$work/old"
mkdir "$work/empty"
if ! cmp -s <("$work/new" -r -s "$trees/linux") <("$work/old" -r -s "$trees/linux"); then
  echo "the two programs list $trees/linux differently" >&2
  exit 1
fi
can_drop=false
if [ -w /proc/sys/vm/drop_caches ]; then can_drop=true; fi

# case_rounds NAME RUNS WARMUP PREPARE COMMAND...: the rounds of one case;
# "@" in the command stands for the program.
case_rounds() {
  local name=$1 runs=$2 warmup=$3 prepare=$4
  shift 4
  local loads=()
  for ((r = 0; r < rounds; r++)); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    local first=new second=old
    if ((r % 2)); then first=old second=new; fi
    local opts=(--runs "$runs" --warmup "$warmup" --export-json "$work/$name-$r.json")
    if [ -n "$prepare" ]; then opts+=(--prepare "$prepare"); else opts+=(-N); fi
    if [ "$name" = startup ] && $can_drop; then
      sync
      echo 3 >/proc/sys/vm/drop_caches
      cat "$work/new" "$work/old" >/dev/null
    fi
    local template="$*"
    hyperfine "${opts[@]}" -n $first "${template//@/$work/$first}" -n $second "${template//@/$work/$second}" >/dev/null 2>&1
  done
  python3 - "$name" "$work" "$rounds" "${loads[*]}" <<'EOF'
import json, statistics, sys
name, work, rounds, loads = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split()
times = {'new': [], 'old': []}
for r in range(rounds):
    for res in json.load(open(f'{work}/{name}-{r}.json'))['results']:
        times[res['command']] += res['times']
med = {k: statistics.median(v) for k, v in times.items()}
unit, scale = ('ms', 1e3) if med['old'] < 1 else ('s', 1)
print(f"{name:<14} {med['new']*scale:9.3f} {unit:<2} {med['old']*scale:9.3f} {unit:<2} {med['new']/med['old']:7.3f}"
      f"  {len(times['new']):5d}  {min(times['new'])*scale:.3f} / {min(times['old'])*scale:.3f} {unit}"
      f"  {min(map(float, loads)):.1f}-{max(map(float, loads)):.1f}")
EOF
}

echo "new: $new ($(readelf -h "$new" | sed -n 's/^ *Type: *//p' | cut -d' ' -f1)); old: $old ($(readelf -h "$old" | sed -n 's/^ *Type: *//p' | cut -d' ' -f1)); $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "case           new            old            new/old  runs   least new / old     load"
case_rounds walk-big 20 3 "" "@ -r -n zzzz_nomatch $trees/linux10"
case_rounds walk-big-1 6 1 "" "env SARN_THREADS=1 @ -r -n zzzz_nomatch $trees/linux10"
case_rounds walk 60 5 "" "@ -r -n zzzz_nomatch $trees/linux"
case_rounds startup 1500 100 "" "@ -r $work/empty"
if $can_drop; then
  case_rounds cold 8 1 "sync; echo 3 > /proc/sys/vm/drop_caches" "@ -r -n zzzz_nomatch $trees/linux"
else
  echo "cold: skipped (the page cache cannot be dropped here)"
fi
