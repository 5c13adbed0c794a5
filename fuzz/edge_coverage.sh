#!/usr/bin/env bash
# edge_coverage.sh: which edges of the front end's buffers a corpus of
# fuzz_frontend and fuzz_frontend_nonunix inputs reaches, measured with
# clang's source-based coverage.
#
#   fuzz/edge_coverage.sh [corpus-dir ...]
#
# Builds both targets once more with -fprofile-instr-generate
# -fcoverage-mapping into build-fuzz-cov/ (or $SARN_FUZZ_COV_BUILD), runs
# each over its seed corpus fuzz/corpus/<target>/ and the corpus directories
# given (each run once, -runs=0, no fuzzing), and prints, for every edge
# below, how often it was taken in each flavour. It fails when an edge was
# never taken in either flavour, so a seed corpus that stops reaching an edge
# is seen. Needs clang++, llvm-profdata and llvm-cov (Debian: clang, llvm).
#
# The edges: a filespec too long for the path buffer (walk_filespec), a Tessel
# line too long for its buffer (make_tessel_line, and the message of the
# output stage), a Tessel name over its quoting budget (make_tessel_line, and
# the end of the run), and an expanded command over its budget
# (expand_command). A child path too long for the path buffer needs a real
# directory listing, which the fuzz targets never make: the hostile suite's
# HostileTree.NestingPastThePathBuffer covers it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SARN_FUZZ_COV_BUILD:-$root/build-fuzz-cov}
targets=(fuzz_frontend fuzz_frontend_nonunix)
extra=("$@")

# file | marker (a fixed string on the line) | what is counted: the line
# itself, or the True side of the branch on it.
edges=(
  "src/sarn/walk.cpp|info(run, WALK_MSG_TOO_LONG, arg, \"\", \"\");|line|filespec too long: path too long"
  "src/sarn/tessel.cpp|return TESSEL_TOO_LONG;|line|Tessel line too long for its buffer"
  "src/sarn/output.cpp|info(run, \"link line too long: %s\", path);|line|message: link line too long"
  "src/sarn/tessel.cpp|return TESSEL_QUOTE_FAILED;|line|Tessel name over its quoting budget"
  "src/sarn/output.cpp|fatal(\"unable to create quoted filename\");|line|message: unable to create quoted filename"
  "src/sarn/output.cpp|if (quoted_len > budget)|true|expanded command over its budget"
)

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cov_flags="-fprofile-instr-generate -fcoverage-mapping"
CXX=${CXX:-clang++} cmake -S "$root" -B "$build" "${generator[@]}" \
  -DSARN_BUILD_FUZZ=ON -DSARN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$cov_flags" -DCMAKE_EXE_LINKER_FLAGS="$cov_flags" >/dev/null
cmake --build "$build" --target "${targets[@]}" >/dev/null

declare -A count
for t in "${targets[@]}"; do
  work=$build/cov/$t
  rm -rf "$work"
  mkdir -p "$work"
  dirs=("$root/fuzz/corpus/$t")
  for d in "${extra[@]}"; do
    case $d in
      *nonunix*) [ "$t" = fuzz_frontend_nonunix ] && dirs+=("$d") ;;
      *) [ "$t" = fuzz_frontend ] && dirs+=("$d") ;;
    esac
  done
  LLVM_PROFILE_FILE="$work/%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$build/fuzz/$t" -runs=0 "${dirs[@]}" >"$work/log" 2>&1
  llvm-profdata merge -sparse "$work"/*.profraw -o "$work/all.profdata"
  for e in "${edges[@]}"; do
    IFS='|' read -r file marker kind _ <<<"$e"
    shown=$(llvm-cov show "$build/fuzz/$t" -instr-profile="$work/all.profdata" \
      -show-branches=count "$root/$file")
    line=$(grep -nF -- "$marker" "$root/$file" | head -n 1 | cut -d: -f1 || true)
    if [ -z "$line" ]; then
      echo "edge_coverage.sh: no line of $file holds the marker: $marker (update the table)" >&2
      exit 1
    fi
    if [ "$kind" = line ]; then
      n=$(echo "$shown" | awk -F'|' -v l="$line" '$1 + 0 == l { gsub(/ /, "", $2); print $2; exit }')
    else
      n=$(echo "$shown" | grep -o "Branch ($line:[0-9]*): \[True: [0-9.kMG]*" | head -n 1 | sed 's/.*True: //')
    fi
    count["$t|$e"]=${n:-0}
  done
  echo "$t: $(ls "${dirs[@]}" | grep -vc ':$\|^$') inputs"
done

printf '%-45s %15s %22s\n' edge fuzz_frontend fuzz_frontend_nonunix
missed=0
for e in "${edges[@]}"; do
  IFS='|' read -r _ _ _ what <<<"$e"
  a=${count["fuzz_frontend|$e"]} b=${count["fuzz_frontend_nonunix|$e"]}
  printf '%-45s %15s %22s\n' "$what" "$a" "$b"
  if [ "$a" = 0 ] && [ "$b" = 0 ]; then missed=$((missed + 1)); fi
done
if [ $missed -gt 0 ]; then
  echo "$missed edge(s) never taken"
  exit 1
fi
echo "every edge taken"
