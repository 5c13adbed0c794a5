#!/usr/bin/env bash
# pressure_cases.sh: sarn's walk under pressure, case by case, for one or two
# builds side by side (not part of CI; bench/results/pressure-cases.txt is
# its output). Each case is run at SARN_THREADS=1, 2, 16, 64 and unset
# unless it says otherwise:
#   1 chain   a chain of 51 directories linked by 50 symbolic links (more
#             than one path may cross): `sarn -r -t d .` in it, plain, under
#             ulimit -n 20 and 100, and with standard input closed; want
#             1,327 lines, no message, status 0
#   2 rss     peak RSS (GNU time's %M, median of RUNS) of `sarn -r TREE` on
#             the tree of long messages (bench/pressure_tree.sh: 400
#             directories of 300 dangling links below a 1,500-byte path), and
#             whether stdout and stderr equal the one-thread run's
#   3 nproc   the same under `ulimit -u 1` as the unprivileged user RUN_AS
#             (needs root, setpriv): no thread can be made
#   4 aslow   `ulimit -v KB; sarn -r -N '*.c' linux` in KERNEL's parent, for
#             each KB of LIMITS4, RUNS4 runs each (a listing short of memory)
#   5 abort   the same for each KB:THREADS of LIMITS5 (an allocation failed
#             outside any handler: status 134), RUNS5 runs each; the limits
#             at which failures show depend on the machine and the C library
#   6 asramp  ulimit -v from 11 to 135 MB: one thread and the default count,
#             RUNS6 runs each per step; the default must give the one-thread
#             output wherever one thread does
#   7 stdin   `sarn -r -t '' BIG` with standard input open and closed:
#             median wall and CPU time of RUNS7 runs, and the most threads
#             seen in the process (/proc/PID/task, polled) in RUNS7 more
# A run of cases 4 to 6 is one of: "whole" (the answer without a limit),
# "oom" (status 1, "sarn: out of memory" last, or the pattern's "bad ...
# extended regular expression (out of memory)", what came before the start
# of the answer), "cant-open" (status 0, directories reported "can't open D: out
# of memory" and exactly what lies below them missing), "oom+cant-open", or
# anything else, which is a fault and is shown with its status, line count
# and first message.
#
#   bench/pressure_cases.sh [CASE...]        (no CASE: all seven)
#
# Settings (environment):
#   SARN      the sarn program; default <repo>/build/src/sarn/sarn
#   OLD_SARN  an earlier sarn to run beside it (optional)
#   TREES     bench/trees.sh's directory (its linux/ is KERNEL); default bench/trees
#   KERNEL    the unpacked kernel source; default $TREES/linux
#   BIG       case 7's tree; default $TREES/linux10 (else KERNEL)
#   DIR       where this script makes its own trees; default /tmp/sarn-pressure-cases
#   RUN_AS    the user of case 3; default nobody
#   LIMITS4   case 4's limits in KB; default "3000 4000 5000 6000"
#   LIMITS5   case 5's limits and thread counts; default "20000:16 66000:16 5500:2"
#   RUNS RUNS4 RUNS5 RUNS6 RUNS7  runs per cell; defaults 3, 30, 200, 5, 5
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SARN=${SARN:-$(cd "$here/.." && pwd)/build/src/sarn/sarn}
TREES=${TREES:-$here/trees}
KERNEL=${KERNEL:-$TREES/linux}
DIR=${DIR:-/tmp/sarn-pressure-cases}
RUN_AS=${RUN_AS:-nobody}
LIMITS4=${LIMITS4:-"3000 4000 5000 6000"}
LIMITS5=${LIMITS5:-"20000:16 66000:16 5500:2"}
RUNS=${RUNS:-3} RUNS4=${RUNS4:-30} RUNS5=${RUNS5:-200} RUNS6=${RUNS6:-5} RUNS7=${RUNS7:-5}
THREADS=(1 2 16 64 unset)
CASES=("$@")
[[ ${#CASES[@]} -gt 0 ]] || CASES=(1 2 3 4 5 6 7)

progs=(new)
declare -A prog=([new]=$SARN)
if [[ -n ${OLD_SARN:-} ]]; then
  progs=(old new)
  prog[old]=$OLD_SARN
fi

[[ -x /usr/bin/time ]] || { echo "pressure_cases.sh: needs GNU time (/usr/bin/time)" >&2; exit 1; }
mkdir -p "$DIR"
chmod 755 "$DIR"
out=$DIR/out err=$DIR/err tm=$DIR/time
rc=0

# go THREADS PRE PROG ARGS...: PROG ARGS after the shell commands PRE (limits,
# closed streams), with SARN_THREADS=THREADS ("unset": none); stdout in $out,
# stderr in $err, status in $rc.
go() {
  local t=$1 pre=$2
  shift 2
  # (The braces keep the shell's note of a killed run off the table.)
  {
    if [[ $t == unset ]]; then
      env -u SARN_THREADS bash -c "$pre"' exec "$@"' bash "$@" > "$out" 2> "$err"
    else
      SARN_THREADS=$t bash -c "$pre"' exec "$@"' bash "$@" > "$out" 2> "$err"
    fi
  } 2> /dev/null
  rc=$?
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# classify REF_OUT REF_ERR: the kind of the run in $out/$err/$rc against the
# answer REF_OUT/REF_ERR (status 0).
classify() {
  local ref_out=$1 ref_err=$2
  if [[ $rc -eq 0 ]] && cmp -s "$out" "$ref_out" && cmp -s "$err" "$ref_err"; then
    echo whole
    return
  fi
  awk -v rc="$rc" -v got_out="$out" -v got_err="$err" -v ref_out="$ref_out" -v ref_err="$ref_err" '
    function below(line,   i) {
      for (i = 1; i <= nd; i++)
        if (index(line, dirs[i] "/") == 1 || index(line, " " dirs[i] "/") > 0) return 1
      return 0
    }
    BEGIN {
      nd = 0; ne = 0; oom = 0; bad = ""
      while ((getline l < got_err) > 0) {
        if (l ~ /^sarn: can.t open .*: out of memory$/) {
          d = l; sub(/^sarn: can.t open /, "", d); sub(/: out of memory$/, "", d); dirs[++nd] = d
        } else err[++ne] = l
      }
      if (ne > 0 && (err[ne] == "sarn: out of memory" || err[ne] ~ /^sarn: bad .* extended regular expression \(out of memory\)$/)) { oom = 1; ne-- }
      if (rc != (oom ? 1 : 0)) bad = "status " rc
      n = 0
      while ((getline l < ref_out) > 0) if (!below(l)) want[++n] = l
      m = 0
      while ((getline l < got_out) > 0) got[++m] = l
      if (bad == "" && (oom ? m > n : m != n)) bad = m " of " n " lines"
      for (i = 1; bad == "" && i <= m; i++)
        if (got[i] != want[i] && !(oom && i == m && index(want[i], got[i]) == 1)) bad = "line " i " differs"
      k = 0
      while ((getline l < ref_err) > 0) if (!below(l)) werr[++k] = l
      if (bad == "" && (oom ? ne > k : ne != k)) bad = ne " of " k " messages"
      for (i = 1; bad == "" && i <= ne; i++) if (err[i] != werr[i]) bad = "message " i " differs"
      if (bad != "") {
        first = ne > 0 ? err[1] : (oom ? "sarn: out of memory" : "no message")
        printf "FAULT(status %d, %d lines, %s: %s)\n", rc, m, bad, substr(first, 1, 60)
      } else if (oom && nd > 0) print "oom+cant-open"
      else if (oom) print "oom"
      else print "cant-open"
    }'
}

# tally: "kind xN, ..." from one kind per line on stdin.
tally() { sort | uniq -c | sort -rn | awk '{ c = $1; $1 = ""; s = s (s == "" ? "" : ", ") substr($0, 2) " x" c } END { print s }'; }

case_chain() {
  local chain=$DIR/chain i p cond pre t
  if [[ ! -d $chain ]]; then
    mkdir -p "$chain.tmp"
    for i in $(seq 0 50); do mkdir "$chain.tmp/D$i"; done
    for i in $(seq 0 49); do ln -s "../D$((i + 1))" "$chain.tmp/D$i/n"; done
    mv "$chain.tmp" "$chain"
  fi
  echo "== case 1: a chain of 51 directories and 50 links"
  echo "command: cd $chain && [PRE;] SARN_THREADS=N sarn -r -t d ."
  echo "want: 1327 lines, no message, status 0. Cells: lines/messages/status"
  printf '%-4s %-16s' prog pre
  printf ' %-11s' "${THREADS[@]}"
  echo
  for p in "${progs[@]}"; do
    for cond in "-" "ulimit -n 20" "ulimit -n 100" "exec <&-"; do
      pre=""
      [[ $cond != - ]] && pre="$cond;"
      printf '%-4s %-16s' "$p" "$cond"
      for t in "${THREADS[@]}"; do
        (cd "$chain" && go "$t" "$pre" "${prog[$p]}" -r -t d . && echo "$rc" > "$DIR/rc")
        printf ' %-11s' "$(wc -l < "$out")/$(wc -l < "$err")/$(cat "$DIR/rc")"
      done
      echo
    done
  done
  echo
}

# rss_row LABEL PRE WRAP: one row of peak RSS per program and thread count;
# WRAP runs before the shell (setpriv for case 3).
rss_row() {
  local label=$1 pre=$2 wrap=$3 tree=$4 p t i ref same rss status
  for p in "${progs[@]}"; do
    SARN_THREADS=1 "${prog[$p]}" -r "$tree" > "$DIR/ref.out" 2> "$DIR/ref.err"
    ref=$(cat "$DIR/ref.out" "$DIR/ref.err" | md5sum | cut -c1-12)
    printf '%-4s %-12s' "$p" "$label"
    for t in "${THREADS[@]}"; do
      rss=() same=yes status=""
      for i in $(seq 1 "$RUNS"); do
        if [[ $t == unset ]]; then
          env -u SARN_THREADS /usr/bin/time -o "$tm" -f %M $wrap bash -c "$pre"' exec "$@"' bash "${prog[$p]}" -r "$tree" > "$out" 2> "$err"
        else
          SARN_THREADS=$t /usr/bin/time -o "$tm" -f %M $wrap bash -c "$pre"' exec "$@"' bash "${prog[$p]}" -r "$tree" > "$out" 2> "$err"
        fi
        status=$?
        rss+=("$(tail -n 1 "$tm")")
        [[ $(cat "$out" "$err" | md5sum | cut -c1-12) == "$ref" ]] || same=NO
      done
      printf ' %9s %-3s %-2s' "$(printf '%s\n' "${rss[@]}" | median)" "$same" "$status"
    done
    echo
  done
}

rss_header() {
  printf '%-4s %-12s' prog limit
  for t in "${THREADS[@]}"; do printf ' %9s %-3s %-2s' "$t:KiB" out st; done
  echo
}

pressure_tree() {
  bash "$here/pressure_tree.sh" "$DIR/pressure" > /dev/null
  echo "$DIR/pressure"
}

case_rss() {
  local tree
  tree=$(pressure_tree)
  echo "== case 2: peak RSS on the tree of long messages ($tree: bench/pressure_tree.sh)"
  echo "command: SARN_THREADS=N /usr/bin/time -f %M sarn -r $tree >/dev/null 2>FILE; median of $RUNS runs"
  echo "cells: peak RSS KiB, stdout+stderr equal to one thread's (md5), last status"
  rss_header
  rss_row - "" "" "$tree"
  echo
}

case_nproc() {
  local tree
  tree=$(pressure_tree)
  echo "== case 3: ulimit -u 1 as $RUN_AS (no thread can be made), the same tree"
  if [[ $(id -u) -ne 0 ]] || ! command -v setpriv > /dev/null || ! id "$RUN_AS" > /dev/null 2>&1; then
    echo "skipped: needs root, setpriv and the user $RUN_AS"
    echo
    return
  fi
  echo "command: /usr/bin/time -f %M setpriv --reuid=$RUN_AS --regid=GID --clear-groups bash -c 'ulimit -u 1; exec sarn -r $tree'"
  echo "cells: peak RSS KiB, stdout+stderr equal to one thread's without the limit, last status"
  rss_header
  rss_row "ulimit -u 1" "ulimit -u 1;" "setpriv --reuid=$RUN_AS --regid=$(id -g "$RUN_AS") --clear-groups" "$tree"
  echo
}

# limited LABEL LIMIT_KB THREADS... : RUNS_N runs per program and thread count
# of `sarn -r -N '*.c' KERNEL` under ulimit -v LIMIT_KB, tallied.
limited() {
  local runs=$1 kb=$2 p t i
  shift 2
  for p in "${progs[@]}"; do
    for t in "$@"; do
      for i in $(seq 1 "$runs"); do
        go "$t" "cd $(printf %q "$kparent"); ulimit -v $kb;" "${prog[$p]}" -r -N '*.c' "$kname"
        classify "$DIR/kernel.out" "$DIR/kernel.err"
      done | tally | sed "s/^/$(printf '%-4s %-6s ' "$p" "$t")/"
    done
  done
}

kernel_ref() {
  [[ -d $KERNEL ]] || { echo "pressure_cases.sh: no kernel tree at $KERNEL (bench/trees.sh makes it)" >&2; exit 1; }
  kparent=$(cd "$KERNEL/.." && pwd) kname=$(basename "$KERNEL")
  (cd "$kparent" && SARN_THREADS=1 "$SARN" -r -N '*.c' "$kname" > "$DIR/kernel.out" 2> "$DIR/kernel.err")
}

case_as6000() {
  kernel_ref
  local kb
  echo "== case 4: ulimit -v $LIMITS4 (KB) on the kernel source ($KERNEL)"
  echo "command: cd $kparent && bash -c 'ulimit -v KB; SARN_THREADS=N exec sarn -r -N \"*.c\" $kname'; $RUNS4 runs each"
  echo "answer: $(wc -l < "$DIR/kernel.out") lines (one thread, no limit)"
  for kb in $LIMITS4; do
    limited "$RUNS4" "$kb" "${THREADS[@]}" | sed "s/^/$(printf '%5d KB ' "$kb")/"
  done
  echo
}

case_as20000() {
  local pair
  kernel_ref
  echo "== case 5: an uncaught failed allocation (status 134) under ulimit -v, the kernel source"
  echo "command: cd $kparent && bash -c 'ulimit -v KB; SARN_THREADS=N exec sarn -r -N \"*.c\" $kname'; $RUNS5 runs each"
  for pair in $LIMITS5; do
    limited "$RUNS5" "${pair%:*}" "${pair#*:}" | sed "s/^/$(printf '%5d KB ' "${pair%:*}")/"
  done
  echo
}

case_asramp() {
  local mb p
  kernel_ref
  echo "== case 6: ulimit -v from 11 to 135 MB, one thread and the default count, the kernel source"
  echo "command: cd $kparent && bash -c 'ulimit -v MB*1024; [SARN_THREADS=1] exec sarn -r -N \"*.c\" $kname'; $RUNS6 runs each"
  for mb in 11 12 13 14 16 20 24 32 48 64 96 135; do
    limited "$RUNS6" $((mb * 1024)) 1 unset | sed "s/^/$(printf '%3d MB ' "$mb")/"
  done
  echo
}

# The most threads seen in process $1 (its /proc/PID/task, polled) until it ends.
most_threads() {
  local pid=$1 most=0 n
  while kill -0 "$pid" 2> /dev/null; do
    n=$(ls "/proc/$pid/task" 2> /dev/null | wc -l)
    ((n > most)) && most=$n
  done
  echo "$most"
}

case_stdin() {
  local p cond pre i wall cpu thr pid big=${BIG:-$TREES/linux10}
  [[ -d $big ]] || big=$KERNEL
  [[ -d $big ]] || { echo "pressure_cases.sh: no tree at $big" >&2; exit 1; }
  echo "== case 7: standard input closed, sarn -r -t '' $big (SARN_THREADS unset)"
  echo "command: /usr/bin/time -f '%e %U %S' bash -c '[exec <&-;] exec sarn -r -t \"\" $big'; medians of $RUNS7 runs;"
  echo "         threads: the most in /proc/PID/task while it ran, the highest of $RUNS7 more runs"
  printf '%-4s %-8s %8s %10s %8s\n' prog stdin 'wall s' 'user+sys s' threads
  for p in "${progs[@]}"; do
    for cond in open closed; do
      pre=""
      [[ $cond == closed ]] && pre="exec <&-;"
      for i in $(seq 1 "$RUNS7"); do
        env -u SARN_THREADS /usr/bin/time -o "$tm" -f '%e %U %S' bash -c "$pre"' exec "$@"' bash "${prog[$p]}" -r -t '' "$big" > /dev/null 2>&1
        tail -n 1 "$tm"
      done > "$DIR/times"
      wall=$(awk '{ print $1 }' "$DIR/times" | median)
      cpu=$(awk '{ printf "%.2f\n", $2 + $3 }' "$DIR/times" | median)
      thr=$(for i in $(seq 1 "$RUNS7"); do
        env -u SARN_THREADS bash -c "$pre"' exec "$@"' bash "${prog[$p]}" -r -t '' "$big" > /dev/null 2>&1 &
        most_threads $!
        wait
      done | sort -n | tail -n 1)
      printf '%-4s %-8s %8s %10s %8s\n' "$p" "$cond" "$wall" "$cpu" "$thr"
    done
  done
  echo
}

echo "pressure_cases.sh, $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
for p in "${progs[@]}"; do echo "$p: ${prog[$p]}"; done
echo
for c in "${CASES[@]}"; do
  case $c in
  1) case_chain ;;
  2) case_rss ;;
  3) case_nproc ;;
  4) case_as6000 ;;
  5) case_as20000 ;;
  6) case_asramp ;;
  7) case_stdin ;;
  *) echo "pressure_cases.sh: no case $c" >&2; exit 2 ;;
  esac
done
