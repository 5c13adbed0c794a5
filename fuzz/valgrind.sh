#!/usr/bin/env bash
# Runs the test suite's executables under valgrind's memcheck.
#
#   fuzz/valgrind.sh [--children] [executable ...]
#
# Builds the suite without sanitizers (valgrind and AddressSanitizer do not
# mix), with sarn linked dynamically (-DSARN_STATIC=OFF: memcheck replaces
# malloc and the string functions only in a dynamically linked program; in
# the static one it reports glibc's own start-up and vectorised string code
# and sees no leak), into build-valgrind/ (or $SARN_VALGRIND_BUILD), then
# runs each test executable, or only those named (e.g. ere_back_tests
# sarn_unit_tests), under
#   valgrind --error-exitcode=1 --leak-check=full
# and fails when any of them reports an error or a leak, or fails a test.
#
# --children also runs the programs that the command-line tests start (sarn,
# sarn-dos, sarn-os2) under memcheck, with the same options; then an error in
# sarn shows as a failed test (its exit status is 1) and valgrind's report is
# in <build>/valgrind/<pid>.log. The shell and the commands that sarn -c runs
# are not traced.
#
# A few tests cannot hold under valgrind and are left out (see excluded
# below): those that lower RLIMIT_NOFILE (valgrind keeps descriptors of its
# own and only pretends to lower the limit, so nothing runs out), and those
# that make the nothrow operator new fail by replacing it (valgrind replaces
# it first), and one whose forked children return early without closing
# their listings (memcheck's --error-exitcode then replaces the exit status
# that the test reads), and one that reads a subject of 2 GiB several times
# (memcheck's own string functions take minutes over it). Under --children
# also a few that trace, close the output of, or wait exponentially long for
# the program (see child_excluded).
#
# Slow (memcheck runs code 20 to 50 times slower): meant to be run now and
# then, not in every CI run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SARN_VALGRIND_BUILD:-$root/build-valgrind}

children=0
if [ "${1:-}" = "--children" ]; then
  children=1
  shift
fi

command -v valgrind >/dev/null || { echo "valgrind is not installed (Debian: valgrind)"; exit 2; }

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DSARN_SANITIZE=OFF -DSARN_STATIC=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build"

if [ $# -gt 0 ]; then
  exes=()
  for name in "$@"; do
    found=$(find "$build/tests" -type f -executable -name "$name" | head -n 1)
    [ -n "$found" ] || { echo "no test executable named $name in $build/tests"; exit 2; }
    exes+=("$found")
  done
else
  mapfile -t exes < <(find "$build/tests" -type f -executable -name '*_tests' | sort)
fi

logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
# The log directory is writable by all: tests drop the children's privileges.
chmod 1777 "$logs"
vg=(valgrind --error-exitcode=1 --leak-check=full --quiet --vgdb=no)
excluded='*OutOfResource*:*NoDescriptorsLeft*:*NoFileDescriptorLeft*:*LeavesNoDescriptorOpen*'
excluded+=':*DescriptorsRunningOut*:Harness.CwdRlimitsPrivileges:*NoMemoryForTheHandle*'
excluded+=':DirtTree.SearchableIsWhetherStatReachesTheEntries:SearchDiff.SubjectsLongerThanIntMax'
# Under --children also: the exponential backtracking (minutes each), the tree
# changed at a system call (the tracer would stop valgrind, not sarn), and a
# closed standard output (valgrind's own log would take descriptor 1).
child_excluded=':HostilePattern.ExponentialPatternsFinish:HostileTree.ChangedDuringTheWalk'
child_excluded+=':HostileOutput.WritesThatFail'

failed=()
for exe in "${exes[@]}"; do
  name=$(basename "$exe")
  echo "== $name"
  opts=("${vg[@]}")
  filter="-$excluded"
  if [ "$children" = 1 ]; then
    # --child-silent-after-fork: no log for a forked test process before it
    # execs (the program's own valgrind, which may run as another user by
    # then, must be able to create the log of that pid).
    opts+=(--trace-children=yes "--trace-children-skip=/bin/*,/usr/bin/*,/usr/sbin/*"
           --child-silent-after-fork=yes "--log-file=$logs/%p.log")
    filter+=$child_excluded
  fi
  args=("--gtest_filter=$filter")
  if ! (cd "$build" && "${opts[@]}" "$exe" "${args[@]}" >"$logs/$name.out" 2>&1); then
    echo "!! $name failed under memcheck; the end of $logs/$name.out:"
    tail -n 40 "$logs/$name.out"
    failed+=("$name")
  fi
done

if [ "$children" = 1 ]; then
  # A child's report is in its own log; an empty log is a clean run.
  for log in "$logs"/*.log; do
    [ -s "$log" ] || continue
    echo "!! memcheck report in $log:"
    head -n 40 "$log"
    failed+=("$(basename "$log")")
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind: failures in ${failed[*]}"
  exit 1
fi
echo "valgrind: clean (${#exes[@]} executables)"
