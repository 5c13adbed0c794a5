#!/usr/bin/env bash
# pressure.sh: peak resident memory of sarn's walk at several thread counts on
# a tree whose events are large: 400 directories of 300 dangling links below
# a path of about 1,500 bytes, so that every link is a message of about
# 1,550 bytes ("can't stat ...") that the walk holds until it is printed.
#
#   bench/pressure.sh
#
# Prints one line per program and thread count: the peak RSS in KiB (GNU
# time's %M), the median of RUNS runs. What it shows: the events the walk's
# threads run ahead of its output are bounded (ARCHITECTURE.md, "Threads"),
# so the peak at 64 threads stays near the peak at one.
#
# Settings (environment):
#   SARN      the sarn program; default: <repo>/build/src/sarn/sarn
#   OLD_SARN  an earlier sarn to measure beside it (optional)
#   DIR       where the tree is made (kept for the next run); default:
#             /tmp/sarn-pressure
#   THREADS   the thread counts; default: "1 16 64"
#   RUNS      runs per program and count; default: 5
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SARN=${SARN:-$here/../build/src/sarn/sarn}
DIR=${DIR:-/tmp/sarn-pressure}
THREADS=${THREADS:-"1 16 64"}
RUNS=${RUNS:-5}

[[ -x /usr/bin/time ]] || { echo "pressure.sh: needs GNU time (/usr/bin/time)" >&2; exit 1; }

if [[ ! -e $DIR/.done ]]; then
  rm -rf "$DIR"
  # Six levels of 249-byte names: a path of about 1,500 bytes.
  deep=$DIR
  for i in 1 2 3 4 5 6; do
    deep=$deep/$(printf "%0249d" "$i")
  done
  mkdir -p "$deep"
  for d in $(seq 1 400); do
    mkdir "$deep/d$d"
    (cd "$deep/d$d" && for l in $(seq 1 300); do ln -s nowhere "l$l"; done)
  done
  touch "$DIR/.done"
fi

# The median peak RSS (KiB) of RUNS runs of sarn $1 with SARN_THREADS=$2.
peak() {
  local prog=$1 threads=$2 i out
  out=$(mktemp)
  for i in $(seq 1 "$RUNS"); do
    SARN_THREADS=$threads /usr/bin/time -o "$out" -f %M "$prog" -r -n zzzz_nomatch "$DIR" >/dev/null 2>&1 || true
    tail -n 1 "$out"
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  rm -f "$out"
}

printf '%-8s %8s %12s\n' program threads 'peak KiB'
for t in $THREADS; do
  printf '%-8s %8s %12s\n' sarn "$t" "$(peak "$SARN" "$t")"
  if [[ -n ${OLD_SARN:-} ]]; then
    printf '%-8s %8s %12s\n' sarn-old "$t" "$(peak "$OLD_SARN" "$t")"
  fi
done
