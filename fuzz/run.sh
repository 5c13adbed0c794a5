#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a set time.
#
#   fuzz/run.sh [seconds] [target ...]
#
# seconds defaults to 60; the targets default to fuzz_ere, fuzz_ere_dos16,
# fuzz_glob, fuzz_frontend and fuzz_frontend_nonunix. The build goes into
# build-fuzz/ (or $SARN_FUZZ_BUILD), a build of its own configured with
# clang++ and -DSARN_BUILD_FUZZ=ON. Each target starts from its seed corpus in
# fuzz/corpus/<target>/ (fuzz_ere_dos16 uses fuzz_ere's; read only: what the
# run finds goes to <build>/fuzz-work/<target>/corpus/), with the dictionary
# fuzz/dict/<target>.dict where there is one (fuzz_frontend_nonunix uses
# fuzz_frontend's), and writes any crashing, leaking or timed-out input to
# <build>/fuzz-work/<target>/.
#
# The script fails (exit status 1) when any target reports a crash, a leak,
# a timeout (an input that takes longer than TIMEOUT seconds: the targets
# bound their own work, so only a real hang or blow-up gets there), an
# out-of-memory, or any sanitizer report. Needs clang++ (Debian: clang and
# libclang-rt-14-dev), cmake and ninja or make.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=${1:-60}
if [ $# -gt 0 ]; then shift; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_ere fuzz_ere_dos16 fuzz_glob fuzz_frontend fuzz_frontend_nonunix)
fi
build=${SARN_FUZZ_BUILD:-$root/build-fuzz}
timeout=10

# The longest input each target reads: fuzz_ere uses 3 bytes, a pattern of
# 320 and two parts of 64; fuzz_glob a glob long enough to pass the 1000-character translation
# buffer; fuzz_frontend paths past the 2000-byte path buffer.
max_len_of() {
  case "$1" in
    fuzz_ere | fuzz_ere_dos16) echo 460 ;;
    fuzz_glob) echo 1200 ;;
    fuzz_frontend) echo 4400 ;;
    fuzz_frontend_nonunix) echo 1200 ;;
    *) echo 4096 ;;
  esac
}

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
CXX=${CXX:-clang++} cmake -S "$root" -B "$build" "${generator[@]}" \
  -DSARN_BUILD_FUZZ=ON -DSARN_BUILD_TESTS=OFF -DSARN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}"

failed=()
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$t
  mkdir -p "$work/corpus"
  seeds=$root/fuzz/corpus/${t%_dos16}
  dict=()
  for d in "$root/fuzz/dict/$t.dict" "$root/fuzz/dict/${t%_nonunix}.dict"; do
    if [ -f "$d" ]; then dict=(-dict="$d"); break; fi
  done
  echo "== $t for ${seconds}s"
  # halt_on_error and abort_on_error make every sanitizer report fatal;
  # libFuzzer turns leaks (LeakSanitizer), timeouts and running out of memory
  # into failures of its own.
  if ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
     UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
     "$build/fuzz/$t" "$work/corpus" "$seeds" "${dict[@]}" \
       -max_total_time="$seconds" -max_len="$(max_len_of "$t")" -timeout="$timeout" \
       -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1 \
       >"$work/log" 2>&1; then
    tail -n 12 "$work/log" | grep -E '^(stat::|Done|#)' || true
  else
    echo "!! $t failed; the end of its log ($work/log):"
    tail -n 60 "$work/log"
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null || true
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
