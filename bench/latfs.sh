#!/usr/bin/env bash
# latfs.sh: mounts, reads and unmounts the latency file system (latfs.cpp).
#
#   bench/latfs.sh start SOURCE MOUNTPOINT DELAY_US   mount SOURCE read-only at MOUNTPOINT
#   bench/latfs.sh stats MOUNTPOINT                   print the counters since the mount or reset
#   bench/latfs.sh reset MOUNTPOINT                   zero the counters (and print the zeros)
#   bench/latfs.sh stop MOUNTPOINT                    unmount; print the final counters
#   bench/latfs.sh check [DELAY_US]                   64 parallel stats in one directory, with
#                                                     and without parallel directory operations
#   bench/latfs.sh timeline TRACE [BIN_MS]            the requests in flight over time, from a
#                                                     trace (LATFS_EXTRA="--trace TRACE")
#
# Every lookup, getattr, opendir and readdir waits DELAY_US microseconds and
# the kernel caches nothing (latfs.cpp says how). The mount's state (the
# server's pid, its log and its stats file) is kept beside the mount point,
# in MOUNTPOINT.latfs/, outside the mount. `stats` and `reset` signal the
# server (SIGUSR1, SIGUSR2) and wait for it to rewrite the stats file.
# The counters are one `name value` a line: lookup, getattr, opendir,
# readdir, releasedir, readlink, open, read, release, forget, statfs,
# delayed (the four delayed kinds), requests (all but forget),
# in_flight_max, busy_us (summed delays of the delayed requests: over
# the run's wall time, their mean number in flight), since_us (time since the
# reset), caller_threads (distinct thread ids of the callers: a client's
# thread count, when it alone uses the mount), server_threads, one_caller_us
# (how long the first caller thread was alone: from its first request to
# another thread's first; -1 if none came).
#
# `timeline` reads the trace that latfs writes with --trace FILE at each stats
# write (the delayed requests since the reset): per BIN_MS (default 20) ms
# from the first request, the mean requests in flight and the caller threads
# that sent any; before it, when the n-th caller thread sent its first.
#
# Settings (environment): LATFS, the server program (default: built by
# build.sh as the latfs target); LATFS_THREADS, its most server threads
# (default 512); LATFS_EXTRA, more options for it (e.g. --serial-dirops).
# Needs /dev/fuse and fusermount3 (Debian's fuse3; the build
# needs libfuse3-dev): `start` fails with a message where they are missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

say() { printf 'latfs.sh: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

server() {
  if [[ -z ${LATFS:-} ]]; then
    LATFS=$("$here/build.sh" latfs)/bench/latfs
  fi
  [[ -x $LATFS ]] || die "no latfs program at $LATFS"
  printf '%s\n' "$LATFS"
}

state_of() { printf '%s.latfs\n' "$(realpath -m "$1")"; }

generation() {
  local f=$1
  if [[ -f $f ]]; then awk '$1 == "generation" { print $2 }' "$f"; else echo 0; fi
}

# Signals the server and waits until it has written a newer stats file.
ask() {
  local mnt=$1 sig=$2 st g0 i
  st=$(state_of "$mnt")
  [[ -f $st/pid ]] || die "$mnt is not a latfs mount started by latfs.sh"
  g0=$(generation "$st/stats")
  kill "-$sig" "$(cat "$st/pid")"
  for ((i = 0; i < 1000; i++)); do
    [[ $(generation "$st/stats") -gt $g0 ]] && { cat "$st/stats"; return 0; }
    sleep 0.01
  done
  die "latfs at $mnt did not write its counters"
}

start() {
  local src=$1 mnt=$2 delay=$3 st prog i
  [[ -c /dev/fuse ]] || die "no /dev/fuse here: the latency cases need FUSE"
  command -v fusermount3 > /dev/null || die "no fusermount3 (Debian package fuse3)"
  prog=$(server)
  st=$(state_of "$mnt")
  if [[ -f $st/pid ]] && ! kill -0 "$(cat "$st/pid")" 2> /dev/null; then
    # A server that died leaves its mount behind, unreachable.
    fusermount3 -u -z "$mnt" 2> /dev/null || true
  fi
  ! mountpoint -q "$mnt" 2> /dev/null || die "$mnt is a mount already: latfs.sh stop $mnt first"
  mkdir -p "$mnt" "$st"
  rm -f "$st/stats" "$st/pid"
  # shellcheck disable=SC2086  # LATFS_EXTRA: more options, split on blanks
  "$prog" ${LATFS_EXTRA:-} --delay-us "$delay" --threads "${LATFS_THREADS:-512}" --stats "$st/stats" \
    "$src" "$mnt" > "$st/log" 2>&1 &
  echo $! > "$st/pid"
  for ((i = 0; i < 500; i++)); do
    if mountpoint -q "$mnt"; then return 0; fi
    kill -0 "$(cat "$st/pid")" 2> /dev/null || die "latfs did not start: $(cat "$st/log")"
    sleep 0.01
  done
  die "latfs did not mount $mnt"
}

stop() {
  local mnt=$1 st pid i
  st=$(state_of "$mnt")
  [[ -f $st/pid ]] || die "$mnt is not a latfs mount started by latfs.sh"
  pid=$(cat "$st/pid")
  fusermount3 -u "$mnt" || die "can't unmount $mnt"
  for ((i = 0; i < 1000 && $(kill -0 "$pid" 2> /dev/null && echo 1 || echo 0) == 1; i++)); do sleep 0.01; done
  rm -f "$st/pid"
  [[ -f $st/stats ]] && cat "$st/stats"
  return 0
}

# 64 threads stat 64 names of one directory at once, after one stat alone
# (a lookup and a getattr: two delays): with parallel directory operations
# the 64 take about one stat's time. Without them the kernel serialises the
# lookups of names it has no entry for yet (it holds the directory's lock);
# revalidating names it has seen takes no lock either way.
check() {
  local delay=${1:-20000} scratch mode
  command -v python3 > /dev/null || die "the check needs python3"
  scratch=$(mktemp -d)
  mkdir "$scratch/src" "$scratch/mnt"
  for i in $(seq 0 63); do : > "$scratch/src/f$i"; : > "$scratch/src/g$i"; done
  for mode in parallel serial; do
    if [[ $mode == serial ]]; then LATFS_EXTRA=--serial-dirops; else LATFS_EXTRA=; fi
    start "$scratch/src" "$scratch/mnt" "$delay"
    python3 - "$scratch/mnt" "$delay" "$mode" << 'EOF'
import os, sys, threading, time
mnt, delay_us, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
t = time.monotonic(); os.stat(os.path.join(mnt, 'f0')); one = time.monotonic() - t
def parallel(prefix):
    barrier = threading.Barrier(65)
    def worker(i):
        barrier.wait()
        os.stat(os.path.join(mnt, '%s%d' % (prefix, i)))
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(64)]
    for th in threads: th.start()
    barrier.wait(); t = time.monotonic()
    for th in threads: th.join()
    return time.monotonic() - t
parallel('g')          # starts the server threads
new = parallel('f')    # names the kernel has not seen: lookups under the directory's lock
again = parallel('f')  # the same names again: revalidations, which take no lock
print('%-8s delay %5.1f ms: one stat %6.1f ms; 64 parallel stats of new names %7.1f ms '
      '(%.2f x one stat), of the same names again %6.1f ms'
      % (mode, delay_us / 1e3, one * 1e3, new * 1e3, new / one, again * 1e3))
EOF
    stop "$scratch/mnt" | awk '$1 ~ /^(lookup|getattr|parallel_dirops|in_flight_max)$/ { printf "  %s %s", $1, $2 } END { print "" }'
  done
  rm -rf "$scratch"
}

timeline() {
  local trace=$1 bin=${2:-20}
  [[ -f $trace ]] || die "no trace $trace"
  python3 - "$trace" "$bin" << 'EOF'
import sys
path, bin_us = sys.argv[1], float(sys.argv[2]) * 1000
recs = [(int(a), int(b), int(c)) for a, b, _, c in (l.split() for l in open(path))]
if not recs:
    sys.exit('latfs.sh: the trace is empty')
t0 = min(r[0] for r in recs)
span = max(r[1] for r in recs) - t0
first = {}
for s, _, c in recs:
    first[c] = min(first.get(c, s), s)
starts = sorted(first.values())
print('%d delayed requests over %.1f ms (mean %.1f in flight), %d caller threads' % (
    len(recs), span / 1000, sum(e - s for s, e, _ in recs) / span, len(starts)))
print('n-th caller thread: its first request, ms: ' + ' '.join(
    '%d:%.1f' % (i, (starts[i - 1] - t0) / 1000) for i in (1, 2, 4, 8, 16, 32, 64, 128, 256, 512)
    if i <= len(starts)))
bins = int(span // bin_us) + 1
busy = [0.0] * bins
callers = [set() for _ in range(bins)]
for s, e, c in recs:
    a, b = s - t0, e - t0
    i = int(a // bin_us)
    while a < b:
        edge = (i + 1) * bin_us
        busy[i] += min(b, edge) - a
        callers[i].add(c)
        a = min(b, edge)
        i += 1
print('%8s %10s %8s' % ('from ms', 'in flight', 'callers'))
for i in range(bins):
    print('%8.0f %10.1f %8d' % (i * bin_us / 1000, busy[i] / bin_us, len(callers[i])))
EOF
}

case ${1:-} in
  timeline) [[ $# == 2 || $# == 3 ]] || die "usage: latfs.sh timeline TRACE [BIN_MS]"; timeline "$2" "${3:-20}" ;;
  start) [[ $# == 4 ]] || die "usage: latfs.sh start SOURCE MOUNTPOINT DELAY_US"; start "$2" "$3" "$4" ;;
  stats) [[ $# == 2 ]] || die "usage: latfs.sh stats MOUNTPOINT"; ask "$2" USR1 ;;
  reset) [[ $# == 2 ]] || die "usage: latfs.sh reset MOUNTPOINT"; ask "$2" USR2 ;;
  stop) [[ $# == 2 ]] || die "usage: latfs.sh stop MOUNTPOINT"; stop "$2" ;;
  check) check "${2:-20000}" ;;
  *) die "usage: latfs.sh start|stats|reset|stop|check|timeline ..." ;;
esac
