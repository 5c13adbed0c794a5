#!/usr/bin/env bash
# stat_count.sh: counts the stat-family system calls of a full walk.
#
#   bench/stat_count.sh [TREE...]      (default: linux and synth-m of bench/trees)
#
# For each tree, runs under `strace -c -f` a full walk whose pattern matches
# nothing, with links followed: sarn -r -n zzzz_nomatch, find -L and bfs -L.
# It prints the tree's entries by kind, as the floor walker (-L) sees them
# while following links like the tools do, and for each tool the number of
# stat-family calls (stat, lstat, fstat, newfstatat, fstatat64, statx and the
# 64-bit variants), split by call, per entry, and against the budget
#
#   budget = directories + symbolic links + entries whose d_type is unknown
#
# that is, at most one call per directory, per link and per entry whose kind
# the listing does not give. It also shows the calls that open and read
# directories (openat, getdents64), which tell how a walk reads listings.
#
# Settings (environment): SARN, REV, BUILD, FLOOR, TREES, RESULTS as for walk.sh.
# Writes RESULTS/stat_count.txt.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD=${BUILD:-$root/build-bench}
TREES=${TREES:-$here/trees}
RESULTS=${RESULTS:-$here/results}

say() { printf 'stat_count.sh: %s\n' "$*" >&2; }

apt_updated=0
need() {
  local cmd=$1 pkg=$2
  command -v "$cmd" > /dev/null 2>&1 && return 0
  say "installing $pkg (for $cmd)"
  if [[ $apt_updated == 0 ]]; then
    apt-get update > /dev/null
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$pkg" > /dev/null
}
need strace strace
need bfs bfs
need python3 python3

if [[ -z ${SARN:-} || -z ${FLOOR:-} ]]; then
  BUILD=$("$here/build.sh" sarn floor_walk)
fi
SARN=$(realpath "${SARN:-$BUILD/src/sarn/sarn}")
FLOOR=$(realpath "${FLOOR:-$BUILD/bench/floor_walk}")

if [[ $# -eq 0 ]]; then
  set -- "$TREES/linux" "$TREES/synth-m"
fi
mkdir -p "$RESULTS"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

out=$RESULTS/stat_count.txt
{
  echo "stat-family calls of a full walk (strace -c -f), $(date '+%Y-%m-%d %H:%M'), $(nproc) cores"
  echo "sarn: $SARN${REV:+ (commit $(git -C "$root" rev-parse --short "$REV"), built from git archive)}"
  echo
} > "$out"

for tree in "$@"; do
  tree=$(realpath "$tree")
  counts=$("$FLOOR" -L "$tree")
  names=(sarn find bfs)
  cmds=("$SARN -r -n zzzz_nomatch $tree"
        "find -L $tree -name zzzz_nomatch"
        "bfs -L $tree -name zzzz_nomatch")
  for i in "${!cmds[@]}"; do
    say "${names[$i]} on $tree"
    eval "set -- ${cmds[$i]}"
    strace -c -f -o "$scratch/${names[$i]}" "$@" > /dev/null
  done
  python3 - "$tree" "$counts" "$scratch" "${names[@]}" <<'EOF' | tee -a "$out"
import os, sys
tree, counts, scratch, names = sys.argv[1], sys.argv[2].split(), sys.argv[3], sys.argv[4:]
c = dict(zip(counts[0::2], map(int, counts[1::2])))
links = c['links'] + c['followed']
budget = c['dirs'] + links + c['unknown']
STATS = {'stat', 'lstat', 'fstat', 'newfstatat', 'fstatat64', 'statx', 'stat64', 'lstat64', 'fstat64'}
print('%s: %d entries: %d directories (%d of them reached through links), %d regular files,'
      % (tree, c['entries'], c['dirs'], c['followed'], c['files']))
print('  %d symbolic links, %d other, %d of unknown d_type; budget %d stat calls' %
      (links, c['other'], c['unknown'], budget))
print('  %-6s %9s %9s %9s %8s %10s  %s' % ('tool', 'stat', 'per entry', 'x budget', 'openat', 'getdents64', 'stat calls by name'))
for n in names:
    calls = {}
    with open(os.path.join(scratch, n)) as f:
        for line in f:
            parts = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != 'total':
                calls[parts[-1]] = int(parts[3])
    stats = {k: v for k, v in calls.items() if k in STATS}
    total = sum(stats.values())
    detail = ', '.join('%s %d' % kv for kv in sorted(stats.items()))
    print('  %-6s %9d %9.3f %9.3f %8d %10d  %s' % (
        n, total, total / c['entries'], total / budget if budget else float('nan'),
        calls.get('openat', 0), calls.get('getdents64', 0), detail or '-'))
print()
EOF
done
say "written $out"
