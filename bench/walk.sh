#!/usr/bin/env bash
# walk.sh: times sarn's walk side by side with find, bfs, fd and the floor walker.
#
#   bench/walk.sh [CASE...]          (no CASE: all of them, in the order below)
#
# Cases (the trees come from bench/trees.sh):
#   walk-big  full walk, a pattern that matches nothing, linux10 (~840,000 entries)
#   walk      the same on linux (~84,000 entries)
#   glob      a glob on every name, -N '*.c' (32,007 matches on linux-source-6.1)
#   ere       an ERE on every name, -n '.*_[0-9]+\.c'
#   sort      the whole kernel listing (89,233 entries with -L) sorted: sarn -s
#             against the peers piped into LC_ALL=C sort
#   exec      one command per entry on exec300 (300 entries): -c 'true #'
#             against -exec true {} \; and fd -x true
#   startup   an empty directory, and trees of 10 and 100 entries
#             (startup-10, startup-100)
#   usr       /usr with -N '*.h' (a real tree with many links)
#   cpu2      walk-big on 2 CPUs (taskset -c 0,1): sarn, bfs, fd, floor
#   cold, cold-big  walk and walk-big with the page cache dropped before
#             every run (sync; echo 3 > /proc/sys/vm/drop_caches): skipped
#             with a note where that is not permitted
#   scale     full walk of synth-s, synth-m, synth-l (scaling curve; 10% links)
#   mem       peak resident memory (GNU time's %M) on linux10 with -N '*.dts'
#             (51,940 matches on linux-source-6.1), median of MEM_RUNS runs
#   lat1ms, lat200us  the whole listing of linux (sarn -r) through latfs, the
#             latency file system (latfs.cpp: every lookup, getattr, opendir
#             and readdir waits 1 ms or 0.2 ms, nothing is cached): sarn with
#             its default thread count and SARN_THREADS=16, 64, 128, fd by
#             default and with -j 64 and -j 128; LAT_RUNS runs
#   lat1ms-serial, lat200us-serial  the same for the walks that keep one
#             request in flight, SARN_THREADS=1, bfs -L and find -L, beside
#             sarn's default; LAT_SERIAL_RUNS runs (a run takes 30 s to 2 min)
#             The latency cases are not in the default set (name them), and
#             are skipped with a note where /dev/fuse or libfuse3 is missing.
#             Before timing, each command runs once with the file system's
#             counters reset: its requests by kind, the most and the mean
#             requests in flight, and its caller threads go to
#             RESULTS/walk-CASE-requests.tsv and to walk.txt.
#
# Every tool walks with links followed (sarn always does; find -L, bfs -L,
# fd -L). The floor walker (floor.cpp) follows nothing ("floor"); "floor-L"
# also descends links to directories, by openat alone, which is the same set
# of entries that the -L walks see. fd is run with its default thread count
# ("fd", all CPUs) and with one thread ("fd-j1"). sarn is run with its
# default thread count ("sarn") and, in the walk cases, with SARN_THREADS=1,
# 2, 4 and 8 ("sarn-1" ...). With OLD_SARN set (a sarn program of an earlier
# commit), the walk, cold, start-up and latency cases time it too ("sarn-old").
#
# Before a case is timed, every command runs once: its exit status and its
# number of output lines are printed, and a command that fails is dropped
# from the case (with a warning) rather than timed.
#
# Settings (environment):
#   SARN      the sarn program; default: built by build.sh
#   SARN_REV  the commit a given SARN was built from, named in the summary
#   OLD_SARN  an earlier sarn to time beside it (optional)
#   REV       a commit to build and measure instead of the working tree
#             (build.sh: a git archive of it, built in build-bench-REV/)
#   BUILD     build directory of the working tree; default: <repo>/build-bench,
#             configured with -DCMAKE_BUILD_TYPE=Release -DSARN_BUILD_BENCH=ON
#   FLOOR     the floor walker; default: built by build.sh beside sarn
#   TREES     the trees; default: <repo>/bench/trees
#   RESULTS   where results go; default: <repo>/bench/results
#   RUNS, WARMUP          hyperfine runs and warm-up runs (default 10 and 3)
#   BIG_RUNS, BIG_WARMUP  the same for walk-big and walk-synth-l (default 3, 1)
#   MEM_RUNS  runs per tool of the memory case (default 3)
#   LAT_RUNS, LAT_SERIAL_RUNS  runs of the latency cases (default 5 and 1;
#             no warm-up run)
#   LATFS     the latency file system; default: built by build.sh from the
#             working tree (even with REV set: earlier commits have none)
#
# Writes RESULTS/walk-CASE.json (hyperfine's export, medians in seconds),
# RESULTS/walk-mem.tsv, and the summary: RESULTS/walk.tsv (one line per case
# and tool, read by chart.sh) and RESULTS/walk.txt (the table below, with the
# date, the machine and the tools' versions). A run of some cases replaces
# their lines in walk.tsv and keeps the others.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD=${BUILD:-$root/build-bench}
TREES=${TREES:-$here/trees}
RESULTS=${RESULTS:-$here/results}
RUNS=${RUNS:-10}
WARMUP=${WARMUP:-3}
BIG_RUNS=${BIG_RUNS:-3}
BIG_WARMUP=${BIG_WARMUP:-1}
MEM_RUNS=${MEM_RUNS:-3}
LAT_RUNS=${LAT_RUNS:-5}
LAT_SERIAL_RUNS=${LAT_SERIAL_RUNS:-1}

say() { printf 'walk.sh: %s\n' "$*" >&2; }

# Installs a Debian package when its command is missing.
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
need hyperfine hyperfine
need bfs bfs
need fdfind fd-find
need python3 python3
[[ -x /usr/bin/time ]] || need /usr/bin/time time

export SARN_GIVEN=${SARN:+1}
if [[ -z ${SARN:-} || -z ${FLOOR:-} ]]; then
  BUILD=$("$here/build.sh" sarn floor_walk)
fi
SARN=${SARN:-$BUILD/src/sarn/sarn}
FLOOR=${FLOOR:-$BUILD/bench/floor_walk}
SARN=$(realpath "$SARN")
FLOOR=$(realpath "$FLOOR")

mkdir -p "$RESULTS"
scratch=$(mktemp -d)
# The latency cases mount latfs at $scratch/mnt: unmounted before the
# scratch directory is removed.
lat_mnt=$scratch/mnt
trap 'if mountpoint -q "$lat_mnt"; then "$here/latfs.sh" stop "$lat_mnt" > /dev/null || true; fi; rm -rf "$scratch"' EXIT

# Case definitions: fill names[] and cmds[] (parallel arrays), and set tree,
# tree (warmed before the case), shell (none or sh: a case with pipes runs
# every command through sh), runs and warmup.
old_sarn() {
  if [[ -n ${OLD_SARN:-} ]]; then
    names+=(sarn-old)
    cmds+=("$1")
  fi
}

define_case() {
  local c=$1 T
  names=() cmds=() shell=none runs=$RUNS warmup=$WARMUP prepare= warm= delay_us=
  case $c in
    walk-big | walk)
      if [[ $c == walk-big ]]; then T=$TREES/linux10; runs=$BIG_RUNS; warmup=$BIG_WARMUP; else T=$TREES/linux; fi
      names=(sarn sarn-1 sarn-2 sarn-4 sarn-8 find bfs fd fd-j1 floor floor-L)
      cmds=("$SARN -r -n zzzz_nomatch $T"
            "env SARN_THREADS=1 $SARN -r -n zzzz_nomatch $T"
            "env SARN_THREADS=2 $SARN -r -n zzzz_nomatch $T"
            "env SARN_THREADS=4 $SARN -r -n zzzz_nomatch $T"
            "env SARN_THREADS=8 $SARN -r -n zzzz_nomatch $T"
            "find -L $T -name zzzz_nomatch"
            "bfs -L $T -name zzzz_nomatch"
            "fdfind -u -L zzzz_nomatch $T"
            "fdfind -u -L -j1 zzzz_nomatch $T"
            "$FLOOR -q $T"
            "$FLOOR -q -L $T")
      old_sarn "${OLD_SARN:-} -r -n zzzz_nomatch $T" ;;
    cold | cold-big)
      if [[ $c == cold-big ]]; then T=$TREES/linux10; runs=$BIG_RUNS; warmup=0; else T=$TREES/linux; runs=5; warmup=0; fi
      prepare='sync; echo 3 > /proc/sys/vm/drop_caches'
      shell=sh  # hyperfine runs the preparation through the shell only with one
      names=(sarn sarn-1 find bfs fd floor)
      cmds=("$SARN -r -n zzzz_nomatch $T"
            "env SARN_THREADS=1 $SARN -r -n zzzz_nomatch $T"
            "find -L $T -name zzzz_nomatch"
            "bfs -L $T -name zzzz_nomatch"
            "fdfind -u -L zzzz_nomatch $T"
            "$FLOOR -q $T")
      old_sarn "${OLD_SARN:-} -r -n zzzz_nomatch $T" ;;
    cpu2)
      T=$TREES/linux10; runs=$BIG_RUNS; warmup=$BIG_WARMUP
      names=(sarn sarn-1 bfs fd floor)
      cmds=("taskset -c 0,1 $SARN -r -n zzzz_nomatch $T"
            "env SARN_THREADS=1 taskset -c 0,1 $SARN -r -n zzzz_nomatch $T"
            "taskset -c 0,1 bfs -L $T -name zzzz_nomatch"
            "taskset -c 0,1 fdfind -u -L zzzz_nomatch $T"
            "taskset -c 0,1 $FLOOR -q $T") ;;
    usr)
      T=/usr
      # /usr holds links back up the tree, which the floor walker's -L would
      # follow for ever: sarn (which does not) warms it.
      warm="$SARN -r -q -n zzzz_nomatch $T"
      # find and bfs end with status 1 on /usr's loops: run through sh and
      # kept whatever their status.
      shell=sh
      names=(sarn sarn-1 find bfs fd)
      cmds=("$SARN -r -N '*.h' $T"
            "env SARN_THREADS=1 $SARN -r -N '*.h' $T"
            "find -L $T -name '*.h' 2> /dev/null || true"
            "bfs -L $T -name '*.h' 2> /dev/null || true"
            "fdfind -u -L -g '*.h' $T") ;;
    glob)
      T=$TREES/linux
      names=(sarn find bfs fd fd-j1)
      cmds=("$SARN -r -N '*.c' $T"
            "find -L $T -name '*.c'"
            "bfs -L $T -name '*.c'"
            "fdfind -u -L -g '*.c' $T"
            "fdfind -u -L -j1 -g '*.c' $T") ;;
    ere)
      T=$TREES/linux
      names=(sarn find bfs fd fd-j1)
      cmds=("$SARN -r -n '.*_[0-9]+\\.c' $T"
            "find -L $T -regextype posix-extended -regex '.*/[^/]*_[0-9]+\\.c'"
            "bfs -L $T -regextype posix-extended -regex '.*/[^/]*_[0-9]+\\.c'"
            "fdfind -u -L '^.*_[0-9]+\\.c\$' $T"
            "fdfind -u -L -j1 '^.*_[0-9]+\\.c\$' $T") ;;
    sort)
      T=$TREES/linux
      shell=sh
      names=(sarn find bfs fd fd-j1)
      cmds=("$SARN -r -s $T"
            "find -L $T | LC_ALL=C sort"
            "bfs -L $T | LC_ALL=C sort"
            "fdfind -u -L . $T | LC_ALL=C sort"
            "fdfind -u -L -j1 . $T | LC_ALL=C sort") ;;
    exec)
      T=$TREES/exec300
      names=(sarn find bfs fd fd-j1)
      cmds=("$SARN -r -c 'true #' $T"
            "find -L $T -exec true {} \\;"
            "bfs -L $T -exec true {} \\;"
            "fdfind -u -L . $T -x true"
            "fdfind -u -L -j1 . $T -x true") ;;
    startup | startup-10 | startup-100)
      case $c in startup) T=$TREES/empty ;; startup-10) T=$TREES/small10 ;; *) T=$TREES/small100 ;; esac
      names=(sarn find bfs fd fd-j1 floor)
      cmds=("$SARN -r $T"
            "find -L $T"
            "bfs -L $T"
            "fdfind -u -L . $T"
            "fdfind -u -L -j1 . $T"
            "$FLOOR -q $T")
      old_sarn "${OLD_SARN:-} -r $T" ;;
    walk-synth-s | walk-synth-m | walk-synth-l)
      T=$TREES/${c#walk-}
      if [[ $c == walk-synth-l ]]; then runs=$BIG_RUNS; warmup=$BIG_WARMUP; fi
      names=(sarn find bfs fd fd-j1 floor-L)
      cmds=("$SARN -r -n zzzz_nomatch $T"
            "find -L $T -name zzzz_nomatch"
            "bfs -L $T -name zzzz_nomatch"
            "fdfind -u -L zzzz_nomatch $T"
            "fdfind -u -L -j1 zzzz_nomatch $T"
            "$FLOOR -q -L $T") ;;
    mem)
      T=$TREES/linux10
      names=(sarn find bfs fd fd-j1)
      cmds=("$SARN -r -N '*.dts' $T"
            "find -L $T -name '*.dts'"
            "bfs -L $T -name '*.dts'"
            "fdfind -u -L -g '*.dts' $T"
            "fdfind -u -L -j1 -g '*.dts' $T") ;;
    lat1ms | lat1ms-serial | lat200us | lat200us-serial)
      # $tree (the source, warmed) is served at $lat_mnt, which the
      # commands walk.
      T=$TREES/linux
      case $c in lat1ms*) delay_us=1000 ;; *) delay_us=200 ;; esac
      local M=$lat_mnt
      warmup=0
      if [[ $c == *-serial ]]; then
        runs=$LAT_SERIAL_RUNS
        names=(sarn sarn-1 bfs find)
        cmds=("$SARN -r $M"
              "env SARN_THREADS=1 $SARN -r $M"
              "bfs -L $M"
              "find -L $M")
      else
        runs=$LAT_RUNS
        names=(sarn sarn-16 sarn-64 sarn-128 fd fd-j64 fd-j128)
        cmds=("$SARN -r $M"
              "env SARN_THREADS=16 $SARN -r $M"
              "env SARN_THREADS=64 $SARN -r $M"
              "env SARN_THREADS=128 $SARN -r $M"
              "fdfind -u -L . $M"
              "fdfind -u -L -j64 . $M"
              "fdfind -u -L -j128 . $M")
        old_sarn "${OLD_SARN:-} -r $M"
      fi ;;
    *) say "unknown case $c"; exit 2 ;;
  esac
  tree=$T
}

# Runs every command of the case once; drops those that fail. On the
# latency file system, the run is counted: one line per command in
# RESULTS/walk-CASE-requests.tsv (lines of output and the digest of their
# sorted set, then the counters of latfs.sh stats, the wall time, the mean
# number of delayed requests in flight, and how long the first thread sent
# requests alone).
check_case() {
  local c=$1 i n rc t0 t1 digest
  local keep_names=() keep_cmds=()
  local reqs=$RESULTS/walk-$c-requests.tsv
  if [[ -n $delay_us ]]; then
    printf 'tool\tlines\tsorted_md5\twall_s\tdelayed\tlookup\tgetattr\topendir\treaddir\treadlink\trequests\tin_flight_max\tin_flight_mean\tcaller_threads\tone_caller_ms\n' > "$reqs"
  fi
  for i in "${!cmds[@]}"; do
    rc=0
    [[ -z $delay_us ]] || "$here/latfs.sh" reset "$lat_mnt" > /dev/null
    t0=$(date +%s.%N)
    sh -c "${cmds[$i]}" > "$scratch/out" 2> "$scratch/err" || rc=$?
    t1=$(date +%s.%N)
    n=$(wc -l < "$scratch/out")
    if [[ $rc != 0 ]]; then
      say "$c: ${names[$i]} failed (exit $rc), not timed: $(head -c 300 "$scratch/err")"
      continue
    fi
    say "$c: ${names[$i]}: $n lines of output"
    if [[ -n $delay_us ]]; then
      # fd leaves out the starting directory, which the others print, and
      # ends the names of directories with a slash; the mount point is cut
      # off, so that digests of different runs compare.
      digest=$({ [[ ${names[$i]} != fd* ]] || echo "$lat_mnt"; sed 's|/$||' "$scratch/out"; } |
        sed "s|^$lat_mnt||" | LC_ALL=C sort | md5sum | cut -c1-12)
      "$here/latfs.sh" stats "$lat_mnt" > "$scratch/stats"
      awk -v tool="${names[$i]}" -v lines="$n" -v digest="$digest" -v t0="$t0" -v t1="$t1" '
        { v[$1] = $2 }
        END {
          wall = t1 - t0
          printf "%s\t%s\t%s\t%.3f\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%.1f\t%d\t%s\n", tool, lines, digest, wall,
            v["delayed"], v["lookup"], v["getattr"], v["opendir"], v["readdir"], v["readlink"], v["requests"],
            v["in_flight_max"], v["busy_us"] / (wall * 1e6), v["caller_threads"],
            v["one_caller_us"] < 0 ? "-" : sprintf("%.1f", v["one_caller_us"] / 1000)
        }' "$scratch/stats" >> "$reqs"
      say "$c: ${names[$i]}: $(tail -n 1 "$reqs" | cut -f 3-)"
    fi
    keep_names+=("${names[$i]}")
    keep_cmds+=("${cmds[$i]}")
  done
  names=("${keep_names[@]}")
  cmds=("${keep_cmds[@]}")
}

time_case() {
  local c=$1 i
  local args=(--style basic --warmup "$warmup" --runs "$runs" --export-json "$RESULTS/walk-$c.json")
  if [[ $shell == none ]]; then args+=(-N); fi
  if [[ -n $prepare ]]; then args+=(--prepare "$prepare"); fi
  for i in "${!cmds[@]}"; do
    args+=(-n "${names[$i]}" "${cmds[$i]}")
  done
  say "timing $c (${#cmds[@]} commands, $runs runs, $warmup warm-up)"
  hyperfine "${args[@]}" >&2
}

# Peak memory: the median of MEM_RUNS maximum resident set sizes, in KiB.
mem_case() {
  local out=$RESULTS/walk-mem.tsv i r kb
  printf 'tool\tmax_rss_kib\truns\n' > "$out"
  for i in "${!cmds[@]}"; do
    local sizes=()
    # The command's words, split as the shell would, run with no shell
    # between GNU time and the tool, so %M is the tool's own peak.
    eval "set -- ${cmds[$i]}"
    for ((r = 0; r < MEM_RUNS; r++)); do
      /usr/bin/time -f '%M' -o "$scratch/mem" "$@" > /dev/null
      sizes+=("$(tail -n 1 "$scratch/mem")")
    done
    kb=$(printf '%s\n' "${sizes[@]}" | sort -n | sed -n "$(((MEM_RUNS + 1) / 2))p")
    say "mem: ${names[$i]}: ${kb} KiB (runs: ${sizes[*]})"
    printf '%s\t%s\t%s\n' "${names[$i]}" "$kb" "${sizes[*]}" >> "$out"
  done
}

all_cases=(walk-big walk glob ere sort exec startup startup-10 startup-100 usr cpu2 walk-synth-s walk-synth-m
           walk-synth-l mem cold cold-big)
if [[ $# -eq 0 ]]; then
  cases=("${all_cases[@]}")
else
  cases=()
  for c in "$@"; do
    if [[ $c == scale ]]; then cases+=(walk-synth-s walk-synth-m walk-synth-l); else cases+=("$c"); fi
  done
fi

lat_ready=
lat_prepare() {
  if [[ -z $lat_ready ]]; then
    lat_ready=no
    if [[ ! -c /dev/fuse ]]; then
      say "no /dev/fuse here: the latency cases are skipped"
    elif ! command -v fusermount3 > /dev/null 2>&1; then
      say "no fusermount3 (Debian's fuse3): the latency cases are skipped"
    else
      if [[ -z ${LATFS:-} ]]; then
        LATFS=$(env -u REV BUILD="$root/build-bench" "$here/build.sh" latfs)/bench/latfs || LATFS=
      fi
      if [[ -n $LATFS && -x $LATFS ]]; then
        export LATFS
        lat_ready=yes
      else
        say "no latfs program (libfuse3-dev missing?): the latency cases are skipped"
      fi
    fi
  fi
  [[ $lat_ready == yes ]]
}

ran=()
for c in "${cases[@]}"; do
  define_case "$c"
  [[ -d $tree ]] || { say "no $tree: run bench/trees.sh first"; exit 1; }
  if [[ -n $prepare ]] && ! sh -c "$prepare" 2> /dev/null; then
    say "$c: skipped: the page cache cannot be dropped here (needs root and a writable /proc/sys/vm)"
    continue
  fi
  if [[ -n $delay_us ]]; then
    lat_prepare || continue
    if mountpoint -q "$lat_mnt"; then "$here/latfs.sh" stop "$lat_mnt" > /dev/null; fi
    "$here/latfs.sh" start "$tree" "$lat_mnt" "$delay_us"
  fi
  # Warm the cache for the case's tree once, so the first timed tool pays
  # no cold reads that the others would not.
  if [[ -n $warm ]]; then
    sh -c "$warm" > /dev/null 2>&1 || true
  else
    "$FLOOR" -q -L "$tree" > /dev/null 2>&1 || true
  fi
  check_case "$c"
  if [[ $c == mem ]]; then
    mem_case
  else
    time_case "$c"
  fi
  if [[ -n $delay_us ]]; then "$here/latfs.sh" stop "$lat_mnt" > /dev/null; fi
  ran+=("$c")
done
(( ${#ran[@]} )) || { say "no case ran"; exit 0; }

# The summary: one line per case and tool in walk.tsv, and walk.txt.
python3 - "$RESULTS" "$SARN" "$root" "${ran[@]}" <<'EOF'
import json, os, subprocess, sys, datetime

results, sarn, root, cases = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
tsv = os.path.join(results, 'walk.tsv')
rows = {}
order = []
if os.path.exists(tsv):
    with open(tsv) as f:
        next(f, None)
        for line in f:
            c, tool, med, sd, ratio = line.rstrip('\n').split('\t')
            rows.setdefault(c, []).append((tool, float(med), float(sd), float(ratio)))
            if c not in order:
                order.append(c)
for c in cases:
    if c == 'mem':
        path = os.path.join(results, 'walk-mem.tsv')
        with open(path) as f:
            next(f)
            got = [(t, float(kb)) for t, kb, _ in (l.rstrip('\n').split('\t') for l in f)]
        base = dict(got).get('sarn')
        rows[c] = [(t, kb, 0.0, kb / base if base else float('nan')) for t, kb in got]
    else:
        with open(os.path.join(results, 'walk-%s.json' % c)) as f:
            data = json.load(f)['results']
        got = [(r['command'], r['median'], r['stddev'] or 0.0) for r in data]
        base = dict((t, m) for t, m, _ in got).get('sarn')
        rows[c] = [(t, m, sd, m / base if base else float('nan')) for t, m, sd in got]
    if c not in order:
        order.append(c)
known = ['walk-big', 'walk', 'glob', 'ere', 'sort', 'exec', 'startup', 'startup-10', 'startup-100',
         'usr', 'cpu2', 'walk-synth-s', 'walk-synth-m', 'walk-synth-l', 'mem', 'cold', 'cold-big',
         'lat1ms', 'lat1ms-serial', 'lat200us', 'lat200us-serial']
order.sort(key=lambda c: known.index(c) if c in known else len(known))
with open(tsv, 'w') as f:
    f.write('case\ttool\tmedian\tstddev\tratio_to_sarn\n')
    for c in order:
        for t, m, sd, r in rows[c]:
            f.write('%s\t%s\t%.9g\t%.9g\t%.6g\n' % (c, t, m, sd, r))

def version(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
        return out.splitlines()[0] if out else '?'
    except OSError:
        return '?'
try:
    if os.environ.get('SARN_GIVEN') and not os.environ.get('REV'):
        rev = 'given by SARN, built from %s' % os.environ.get('SARN_REV', 'an unnamed revision')
    elif os.environ.get('REV'):
        rev = subprocess.run(['git', '-C', root, 'log', '-1', '--format=%h %cs', os.environ['REV']],
                             capture_output=True, text=True).stdout.strip() + ', built from git archive'
    else:
        rev = subprocess.run(['git', '-C', root, 'log', '-1', '--format=%h %cs'],
                             capture_output=True, text=True).stdout.strip()
        if subprocess.run(['git', '-C', root, 'status', '--porcelain', '--untracked-files=no'],
                          capture_output=True, text=True).stdout.strip():
            rev += ', working tree with uncommitted changes'
except OSError:
    rev = '?'
cpu = '?'
try:
    with open('/proc/cpuinfo') as f:
        for line in f:
            if line.startswith('model name'):
                cpu = line.split(':', 1)[1].strip()
                break
except OSError:
    pass
lines = []
lines.append('Walk benchmarks, %s' % datetime.datetime.now().strftime('%Y-%m-%d %H:%M'))
with open('/proc/loadavg') as f:
    load = ' '.join(f.read().split()[:3])
lines.append('machine: %d cores (%s), %s; load average at the end %s' % (
    os.cpu_count(), cpu, os.uname().release, load))
lines.append('sarn: %s (commit %s)' % (sarn, rev or '?'))
lines.append('peers: %s; %s; %s; hyperfine: %s' % (
    version(['find', '--version']), version(['bfs', '--version']),
    version(['fdfind', '--version']), version(['hyperfine', '--version'])))
lines.append('')
lines.append('Medians; "x sarn" is the tool\'s median over sarn\'s (above 1: slower than sarn);')
lines.append('"sarn/tool" is its inverse, the form of the goals. mem is peak RSS in KiB.')
lines.append('')
lines.append('%-13s %-8s %14s %10s %10s' % ('case', 'tool', 'median', 'x sarn', 'sarn/tool'))
for c in order:
    for t, m, sd, r in rows[c]:
        med = '%.0f KiB' % m if c == 'mem' else ('%.4f s' % m if m >= 0.01 else '%.3f ms' % (m * 1e3))
        inv = 1 / r if r else float('nan')
        lines.append('%-13s %-8s %14s %10.3f %10.3f' % (c, t, med, r, inv))
# The latency cases side by side: one line per delay, the medians of each tool.
delays = [(d, [c for c in (d, d + '-serial') if c in rows]) for d in ('lat1ms', 'lat200us')]
delays = [(d, cs) for d, cs in delays if cs]
if delays:
    lat_cols = ['sarn', 'sarn-1', 'sarn-16', 'sarn-64', 'sarn-128', 'fd', 'fd-j64', 'fd-j128', 'bfs', 'find']
    lines.append('')
    lines.append('Latency cases, medians in seconds (sarn: thread count unset; sarn-N: SARN_THREADS=N;')
    lines.append('fd-jN: fdfind -j N; the -serial case\'s own sarn line is left out):')
    lines.append('')
    lines.append('%-9s' % 'delay' + ''.join('%9s' % t for t in lat_cols))
    for d, cs in delays:
        med = {}
        for c in reversed(cs):
            for t, m, sd, r in rows[c]:
                med[t] = m
        lines.append('%-9s' % {'lat1ms': '1 ms', 'lat200us': '0.2 ms'}[d] +
                     ''.join('%9s' % ('%.2f' % med[t] if t in med else '-') for t in lat_cols))
reqs = [c for c in order if os.path.exists(os.path.join(results, 'walk-%s-requests.tsv' % c))]
if reqs:
    lines.append('')
    lines.append('Latency cases: one counted run per tool (latfs counters). "delayed" is lookups +')
    lines.append('getattrs + opendirs + readdirs; "in flight" the most and the mean delayed requests')
    lines.append('at once; "callers" the distinct threads that sent requests, "alone" how long the')
    lines.append('first of them was alone, in ms; "set" the digest of')
    lines.append('the sorted output below the mount point (fd\'s with the starting directory')
    lines.append('added and no slash after directories).')
    lines.append('')
    lines.append('%-16s %-8s %7s %8s %7s %7s %7s %7s %6s %10s %6s %7s %7s %12s' % (
        'case', 'tool', 'lines', 'delayed', 'lookup', 'getattr', 'opendir', 'readdir', 'link',
        'in flight', 'mean', 'callers', 'alone', 'set'))
    for c in reqs:
        with open(os.path.join(results, 'walk-%s-requests.tsv' % c)) as f:
            next(f)
            for l in f:
                f_ = l.rstrip('\n').split('\t') + ['?']  # files of earlier runs lack the last column
                t, n, dg, wall, dl, lk, ga, od, rd, rl, rq, fm, fa, ct, al = f_[:15]
                lines.append('%-16s %-8s %7s %8s %7s %7s %7s %7s %6s %10s %6s %7s %7s %12s' % (
                    c, t, n, dl, lk, ga, od, rd, rl, fm, fa, ct, al, dg))
text = '\n'.join(lines) + '\n'
with open(os.path.join(results, 'walk.txt'), 'w') as f:
    f.write(text)
sys.stdout.write(text)
EOF
