#!/usr/bin/env bash
# big_dir.sh: peak resident memory and time of sarn on one directory of
# 1,000,000 empty files with -t f: ten times what the match table holds
# (100,000), so the run ends with "too many matching files", status 1.
#
#   bench/big_dir.sh
#
# Prints one line per program and thread count: the peak RSS in KiB (GNU
# time's %M) and the elapsed seconds, the medians of RUNS runs, the programs
# interleaved run by run; and the message and status of the last run. What it
# shows: a directory's listing records no more matches than the table can
# take, and one more, so the peak is that of the 100,000 matches, at any
# thread count.
#
# Settings (environment):
#   SARN      the sarn program; default: <repo>/build/src/sarn/sarn
#   OLD_SARN  an earlier sarn to measure beside it (optional)
#   DIR       where the directory d is made (kept for the next run);
#             default: /tmp/sarn-big-dir
#   ENTRIES   its files; default: 1000000
#   THREADS   the thread counts; default: "1 64"
#   RUNS      runs per program and count; default: 5
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SARN=${SARN:-$here/../build/src/sarn/sarn}
DIR=${DIR:-/tmp/sarn-big-dir}
ENTRIES=${ENTRIES:-1000000}
THREADS=${THREADS:-"1 64"}
RUNS=${RUNS:-5}

[[ -x /usr/bin/time ]] || { echo "big_dir.sh: needs GNU time (/usr/bin/time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "big_dir.sh: needs python3 to make the directory" >&2; exit 1; }

if [[ ! -e $DIR/.done-$ENTRIES ]]; then
  rm -rf "$DIR"
  mkdir -p "$DIR/d"
  python3 - "$DIR/d" "$ENTRIES" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    os.close(os.open(os.path.join(d, 'f%07d' % i), os.O_CREAT | os.O_WRONLY, 0o644))
PY
  touch "$DIR/.done-$ENTRIES"
fi

progs=("$SARN")
names=(sarn)
if [[ -n ${OLD_SARN:-} ]]; then
  progs+=("$OLD_SARN")
  names+=(sarn-old)
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-8s %8s %12s %10s  %s\n' program threads 'peak KiB' seconds 'last run'
for t in $THREADS; do
  for i in $(seq 1 "$RUNS"); do
    for p in "${!progs[@]}"; do
      status=0
      SARN_THREADS=$t /usr/bin/time -o "$out/time" -f '%M %e' "${progs[$p]}" -r -t f "$DIR/d" \
        >/dev/null 2>"$out/err" || status=$?
      tail -n 1 "$out/time" >>"$out/$p.runs"
      echo "$(head -n 1 "$out/err"), status $status" >"$out/$p.last"
    done
  done
  for p in "${!progs[@]}"; do
    printf '%-8s %8s %12s %10s  %s\n' "${names[$p]}" "$t" "$(cut -d' ' -f1 "$out/$p.runs" | median)" \
      "$(cut -d' ' -f2 "$out/$p.runs" | median)" "$(cat "$out/$p.last")"
    rm -f "$out/$p.runs"
  done
done
