#!/usr/bin/env bash
# build.sh: builds benchmark targets and prints the build directory.
#
#   bench/build.sh TARGET...
#
# Without REV: configures (once) and builds the working tree into $BUILD
# (default <repo>/build-bench) with -DCMAKE_BUILD_TYPE=Release
# -DSARN_BUILD_BENCH=ON. With REV set to a commit (REV=HEAD, REV=3709c86):
# exports that commit with git archive into <repo>/build-bench-REV/src and
# builds it into <repo>/build-bench-REV/build, so that a measured sarn is
# exactly a committed one, whatever the working tree holds (and two
# revisions can be measured one after the other). Both directories match the
# repository's /build*/ ignore rule. The build's own output goes to standard
# error; standard output is the build directory alone.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

if [[ -n ${REV:-} ]]; then
  commit=$(git -C "$root" rev-parse --short "$REV^{commit}")
  base=$root/build-bench-$commit
  src=$base/src
  build=$base/build
  if [[ ! -f $src/CMakeLists.txt ]]; then
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$root" archive "$commit" | tar -x -C "$src"
  fi
else
  src=$root
  build=${BUILD:-$root/build-bench}
fi
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSARN_BUILD_BENCH=ON \
    -DSARN_BUILD_TESTS=OFF >&2
fi
ninja -C "$build" "$@" >&2
echo "$build"
