#!/usr/bin/env bash
# cgroup_sweep.sh: whether sarn's walk completes under a cgroup memory limit
# at each thread count, or is killed by the kernel's OOM killer.
#
#   bench/cgroup_sweep.sh SARN...      (default: the build's sarn)
#
# For each tree, limit and thread count (and each program, interleaved), the
# walk `sarn -r -N PATTERN TREE` runs in a fresh memory cgroup of its own with
# that limit: cgroup v2 (memory.max, a child of the root, which must have
# the memory controller in its subtree_control) or else v1
# (memory.limit_in_bytes, a child of this process's own memory cgroup, with
# swap off for it), removed after the run. Its output goes through a pipe to
# a checksum outside the cgroup and is compared with the one-thread run made
# outside any limit. Each cell is ok (completed, the same output and
# status), KILLED (SIGKILL: the OOM killer), or what else happened (a
# status, "differs"); with the cgroup's peak charge in KiB where the
# kernel keeps it (v1 memory.max_usage_in_bytes, v2 memory.peak).
#
# Not a test and not for CI: it needs root and a kernel that lets it make
# cgroups; the trees should be warm (run each walk once first).
#
# Settings (environment):
#   TREES    the trees' directory (bench/trees.sh); default bench/trees
#   TREE_NAMES  default "linux linux10"
#   PATTERN  default 'i*.h' (2,204 matches in the kernel tree, 22,040 in the
#            840k tree: the match table under 100,000)
#   LIMITS   the limits in MiB; default "4 5 6 8 12 16 24 32"
#   THREADS  default "1 2 16 64 default" (default: SARN_THREADS unset)
#   ROUNDS   runs per cell; default 1 (a cell shows each round's result)
#   RESULTS  when set, the table is also written to RESULTS/cgroup-sweep-LABEL.txt
#   LABEL    default "run"
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
TREES=${TREES:-$here/trees}
TREE_NAMES=${TREE_NAMES:-"linux linux10"}
LIMITS=${LIMITS:-"4 5 6 8 12 16 24 32"}
THREADS=${THREADS:-"1 2 16 64 default"}
ROUNDS=${ROUNDS:-1}
PATTERN=${PATTERN:-'i*.h'}
LABEL=${LABEL:-run}
(($# > 0)) || set -- "${BUILD:-$root/build-bench}/src/sarn/sarn"

say() { printf 'cgroup_sweep.sh: %s\n' "$*" >&2; }

# Where the cgroups are made, and their files' names.
if [[ -f /sys/fs/cgroup/cgroup.subtree_control ]] && grep -qw memory /sys/fs/cgroup/cgroup.subtree_control; then
  base=/sys/fs/cgroup
  limit_file=memory.max peak_file=memory.peak swap_file=memory.swap.max
else
  own=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)
  mnt=$(awk '$0 ~ / - cgroup / && $NF ~ /(^|,)memory(,|$)/ { print $5 }' /proc/self/mountinfo | head -n 1)
  mroot=$(awk '$0 ~ / - cgroup / && $NF ~ /(^|,)memory(,|$)/ { print $4 }' /proc/self/mountinfo | head -n 1)
  [[ -n $mnt && -n $own ]] || { say "no memory cgroup (v2 controller or v1 mount) to make cgroups in"; exit 1; }
  [[ $mroot == / ]] || own=${own#"$mroot"}
  base=$mnt$own
  limit_file=memory.limit_in_bytes peak_file=memory.max_usage_in_bytes swap_file=memory.memsw.limit_in_bytes
fi

# One walk of program $1 at threads $2 in tree $3 under $4 MiB: prints
# "checksum status peak_kib".
one() {
  local prog=$1 threads=$2 tree=$3 mib=$4 cg status sum peak
  cg=$base/sarn-sweep-$$
  local stat_file=$out.status
  mkdir "$cg"
  echo $((mib << 20)) >"$cg/$limit_file"
  # No swap: the limit is the memory the walk has (v1 memsw must be at
  # least the limit; v2 swap.max 0).
  if [[ $swap_file == memory.swap.max ]]; then echo 0 >"$cg/$swap_file" 2>/dev/null || true
  else echo $((mib << 20)) >"$cg/$swap_file" 2>/dev/null || true; fi
  local env=(env -u SARN_THREADS)
  [[ $threads == default ]] || env=(env SARN_THREADS="$threads")
  sum=$( (bash -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' _ "$cg" "${env[@]}" \
            "$prog" -r -N "$PATTERN" "$tree" 2>&1; echo $? >"$stat_file") | md5sum)
  status=$(cat "$stat_file")
  rm -f "$stat_file"
  peak=$(($(cat "$cg/$peak_file" 2>/dev/null || echo 0) >> 10))
  rmdir "$cg"
  printf '%s %s %s\n' "${sum%% *}" "$status" "$peak"
}

out=$(mktemp)
trap 'rm -f "$out"; rmdir "$base/sarn-sweep-$$" 2>/dev/null || true' EXIT
{
  printf '# cgroup_sweep.sh (%s): sarn -r -N "%s" TREE in a memory cgroup of LIMIT MiB, %s\n' "$LABEL" "$PATTERN" "$(date -u +%FT%TZ)"
  printf '# cgroup files: %s/%s; cell: ok|KILLED|status N|differs, peak KiB of the cgroup\n' "$base" "$limit_file"
  i=0
  for prog in "$@"; do printf '# program %d: %s\n' $((++i)) "$prog"; done
  for name in $TREE_NAMES; do
    tree=$TREES/$name
    # The reference: one thread, no limit (and a warm tree).
    ref=$( (SARN_THREADS=1 "$1" -r -N "$PATTERN" "$tree" 2>&1 || true) | md5sum)
    ref=${ref%% *}
    printf '\n## %s (%s lines of output)\n' "$name" "$( (SARN_THREADS=1 "$1" -r -N "$PATTERN" "$tree" || true) | wc -l)"
    printf '%-10s %-8s' MiB threads
    for ((i = 1; i <= $#; i++)); do printf ' %-24s' "program $i"; done
    printf '\n'
    for mib in $LIMITS; do
      for t in $THREADS; do
        printf '%-10s %-8s' "$mib" "$t"
        for prog in "$@"; do
          cell=""
          for ((r = 0; r < ROUNDS; r++)); do
            read -r sum status peak < <(one "$prog" "$t" "$tree" "$mib")
            if ((status == 137)); then res=KILLED  # SIGKILL: the OOM killer
            elif ((status != 0)); then res="status-$status"
            elif [[ $sum != "$ref" ]]; then res=differs
            else res=ok; fi
            cell+="$res/$peak "
          done
          printf ' %-24s' "$cell"
        done
        printf '\n'
      done
    done
  done
} | tee "$out"
if [[ -n ${RESULTS:-} ]]; then cp "$out" "$RESULTS/cgroup-sweep-$LABEL.txt"; fi
