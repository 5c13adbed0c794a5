#!/usr/bin/env bash
# edge_seeds.sh: writes the seeds of fuzz_frontend and fuzz_frontend_nonunix
# that reach the edges of the front end's buffers, and their dictionary
# fuzz/dict/fuzz_frontend.dict. The files are kept in the repository; run this
# again only to change them.
#
# The seeds (NUL-separated arguments, as the targets read them) hold, for the
# path buffer P (2000 bytes; 500 in the non-UNIX flavour):
#   edge_paths_fit     -s and paths of P-1 (the longest that fits) and P-10 bytes
#   edge_paths_over    paths of P and P+1 bytes (too long)
#   edge_paths_over_10 paths of P+10 (too long) and P-2 bytes
#   edge_paths_quiet   paths of P and P-1 bytes under -q
#   edge_names_255     names of 254, 255 and 256 bytes, with -c
#   edge_tessel_high   Tessel lines of bytes written \200\ (five times longer):
#                      the most that fit the line buffer, and one more
#   edge_tessel_blanks the same with blanks (' and the blank: \39\ and " ")
#   edge_tessel_quotes the same with apostrophes (doubled, then \39\\39\: eight times)
#   edge_tessel_budget apostrophes that just fit the quoting budget, -o pneV
#   edge_tessel_over   one apostrophe more: the quoting fails and the run ends
#   edge_command_over  -c with two "#" and the longest path: over the
#                      1000-character command budget, the run ends
# Each seed holds at most two long paths, so that it stays within the input
# length fuzz/run.sh allows (libFuzzer cuts a longer seed).
# The dictionary gives the options and output letters, 60-byte names with a
# separator (libFuzzer's dictionary words are at most 64 bytes), and runs of
# the bytes that Tessel escapes multiply.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# rep BYTE N: BYTE (a printf escape such as '\310' or a character) N times.
rep() { head -c "$2" /dev/zero | tr '\0' "$(printf '%b' "$1")"; }

# path_of LEN SEP PREFIX: a path of LEN bytes: PREFIX, then 250-byte names
# joined by SEP, ending in ".c".
path_of() {
  local len=$1 sep=$2 prefix=$3 name
  name=$(rep n 250)
  { printf '%s' "$prefix"; for _ in $(seq 1 $((len / 251 + 1))); do printf '%s%s' "$name" "$sep"; done; } |
    head -c $((len - 2))
  printf '.c'
}

# seed FILE ARG...: the arguments, each followed by a NUL.
seed() {
  local file=$1
  shift
  : >"$file"
  for a in "$@"; do printf '%s\0' "$a" >>"$file"; done
}

# seeds DIR P SEP PREFIX
seeds() {
  local dir=$1 p=$2 sep=$3 prefix=$4
  # The longest Tessel names that fit the line buffer: "/*...v", the name,
  # ":0:*/" and the terminator take P bytes.
  local high=$(((p - 12) / 5)) quotes=$(((p - 12) / 8))
  seed "$dir/edge_paths_fit" -s -o pnel "$(path_of $((p - 1)) "$sep" "$prefix")" \
    "$(path_of $((p - 10)) "$sep" "$prefix")"
  seed "$dir/edge_paths_over" -o pne "$(path_of "$p" "$sep" "$prefix")" "$(path_of $((p + 1)) "$sep" "$prefix")"
  seed "$dir/edge_paths_over_10" "$(path_of $((p + 10)) "$sep" "$prefix")" "$(path_of $((p - 2)) "$sep" "$prefix")"
  seed "$dir/edge_paths_quiet" -q "$(path_of "$p" "$sep" "$prefix")" "$(path_of $((p - 1)) "$sep" "$prefix")"
  seed "$dir/edge_names_255" -c 'ls -- #' "${prefix}d$sep$(rep a 254)" "${prefix}d$sep$(rep b 255)" \
    "${prefix}d$sep$(rep c 252).ext"
  seed "$dir/edge_tessel_high" -o pnev "$(rep '\310' "$high")" "$(rep '\310' $((high + 1)))"
  seed "$dir/edge_tessel_blanks" -o pnev "$(rep ' ' "$high")" "$(rep ' ' $((high + 1)))"
  seed "$dir/edge_tessel_quotes" -o pnev "$(rep "'" "$quotes")" "$(rep "'" $((quotes + 1)))"
  seed "$dir/edge_tessel_budget" -o pneV "$(rep "'" $((p / 2)))"
  seed "$dir/edge_tessel_over" -o pnev "$(rep "'" $((p / 2 + 1)))"
  seed "$dir/edge_command_over" -c 'cp -- # #.bak' "$(path_of $((p - 1)) "$sep" "$prefix")"
}
seeds "$here/corpus/fuzz_frontend" 2000 / ""
seeds "$here/corpus/fuzz_frontend_nonunix" 500 '\' 'C:\'

mkdir -p "$here/dict"
{
  echo '# fuzz_frontend and fuzz_frontend_nonunix: written by fuzz/edge_seeds.sh.'
  for w in -n -N -x -X -y -Y -r -j -J -t -s -o -c -q -- pne pnev pneV dpne lu / '#' 'ls -- #'; do
    printf '"%s"\n' "$w"
  done
  echo '"\x00"'
  echo '# a 60-byte name and a separator: repeated, they build long paths'
  printf '"%s/"\n' "$(rep a 59)"
  printf '"%s\\\\"\n' "$(rep a 59)"
  echo '# bytes that Tessel writes five (\200\, " ") and eight (apostrophe) times longer'
  printf '"%s"\n' "$(for _ in $(seq 1 60); do printf '\\xc8'; done)"
  printf '"%s"\n' "$(rep ' ' 60)"
  printf '"%s"\n' "$(rep "'" 60)"
} >"$here/dict/fuzz_frontend.dict"
