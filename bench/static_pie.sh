#!/usr/bin/env bash
# static_pie.sh: a static position-independent sarn against a static one of
# fixed address, side by side in each hyperfine run: start-up (one filespec,
# nothing below it) and walks of the Linux tree, in one thread and in the
# default count, with a glob that selects nothing (so output costs nothing).
#
#   bench/static_pie.sh PIE_SARN OTHER_SARN > bench/results/static-pie.txt
#
# TREES is the benchmark trees' folder (bench/trees.sh; default bench/trees);
# RUNS and WARMUP as in walk.sh. Both programs are checked first: ELF type
# and the same output on the tree.
set -euo pipefail
pie=$1 other=$2
trees=${TREES:-bench/trees}
runs=${RUNS:-20} warmup=${WARMUP:-3}
tree=$trees/linux
[ -d "$tree" ] || { echo "no tree $tree (run bench/trees.sh or set TREES)" >&2; exit 1; }

for p in "$pie" "$other"; do
  echo "$p: $(readelf -h "$p" | sed -n 's/^ *Type: *//p')"
done
if ! cmp -s <("$pie" -r -s -N '*.h' "$tree") <("$other" -r -s -N '*.h' "$tree"); then
  echo "the two programs list the tree differently" >&2
  exit 1
fi

echo "== start-up: sarn /dev/null"
hyperfine -N --runs 3000 --warmup 200 -n pie "$pie /dev/null" -n fixed "$other /dev/null" 2>&1
for threads in 1 default; do
  echo "== walk of $tree, SARN_THREADS=$threads"
  env=()
  [ "$threads" = default ] || env=(env SARN_THREADS=$threads)
  hyperfine -N --runs "$runs" --warmup "$warmup" \
    -n pie "${env[*]} $pie -r -N '*.nothing' $tree" \
    -n fixed "${env[*]} $other -r -N '*.nothing' $tree" 2>&1
done

# Instruction counts (callgrind), which the machine's noise does not move:
# start-up, and a walk of synth-s (6435 entries) in one thread.
if command -v valgrind >/dev/null; then
  for case in "/dev/null" "-r -N *.nothing $trees/synth-s"; do
    for p in pie:"$pie" fixed:"$other"; do
      # shellcheck disable=SC2086
      n=$(SARN_THREADS=1 valgrind --tool=callgrind --callgrind-out-file=/dev/null ${p#*:} $case 2>&1 >/dev/null |
        sed -n 's/.*Collected : *//p')
      echo "instructions, sarn $case: ${p%%:*} $n"
    done
  done
fi
