#!/usr/bin/env bash
# man_examples_test.sh: every command the manual page shows a user, run as
# pasted, on a fixture tree, against the output it must give.
#
#   man_examples_test.sh MANPAGE SARN README
#
# The commands are read from the page as man(1) renders it for a terminal
# 80 columns wide (LC_ALL=C.UTF-8): in the sections FOR USERS OF FIND AND FD
# and EXAMPLES, each display line that begins with "sarn ". So what is run
# is what a user sees and copies: a command that wrapped, or a dash or quote
# that rendered as another character, no longer matches its entry below.
# Each must have an entry in the table, and each entry must be on the page,
# so the page and this test cannot drift apart. Each command runs in a
# fresh copy of the tree, in bash and in zsh (where installed), with the
# built program first on PATH as `sarn`; a command without -s may list in
# any order, so its lines are compared sorted. Every example of the user's
# README (packaging/README) must be one of the page's. Without man(1) the
# test skips (status 77), unless SARN_REQUIRE_SHELLS=1.
set -uo pipefail

manpage=$1 sarn=$2 readme=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
if ! command -v man >/dev/null; then
  if [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then echo "FAIL: man is not installed (SARN_REQUIRE_SHELLS=1)"; exit 1; fi
  echo "SKIP: man is not installed; the manual page's examples are not run"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$(realpath "$sarn")" "$scratch/bin/sarn"

# The fixture: sources and headers (one with a blank, one with an
# apostrophe in its name), a hidden file and directory, a .git directory
# with a source in it, three spellings of readme, objects whose names hold
# a blank, an apostrophe and a newline.
make_tree() {
  local t=$1
  mkdir -p "$t/src/.git" "$t/include" "$t/docs" "$t/build" "$t/.hidden"
  printf 'int main(void) { return 0; }\n' >"$t/src/main.c"
  printf 'int util;\n' >"$t/src/util.c"
  printf 'extern int util;\nint f(void);\n' >"$t/src/util.h"
  printf '#define DOMAIN 1\n' >"$t/src/domain.h"
  printf 'int q;\n' >"$t/src/it's.c"
  printf 'int hook;\n' >"$t/src/.git/hook.c"
  printf '#pragma once\nint a;\nint b;\n' >"$t/include/a.h"
  printf 'int c;\n' >"$t/include/my file.h"
  printf 'x\n' >"$t/.hidden/x.c"
  printf 'y\n' >"$t/.h.c"
  : >"$t/docs/README.md"
  : >"$t/docs/ReadMe.txt"
  : >"$t/readme"
  : >"$t/build/main.o"
  : >"$t/build/it's odd.o"
  : >"$t/build/new
line.o"
}

declare -A want after after_want again
want["sarn -r -s -N '*.c' ."]="./.h.c
./.hidden/x.c
./src/.git/hook.c
./src/it's.c
./src/main.c
./src/util.c"
want["sarn -r -N '*.c' ."]=${want["sarn -r -s -N '*.c' ."]}
want["sarn -r -N '*main*' ."]="./build/main.o
./src/domain.h
./src/main.c"
want["sarn -r -N '[^m]*.c' ."]="./.h.c
./.hidden/x.c
./src/.git/hook.c
./src/it's.c
./src/util.c"
want["sarn -r -t f -X '.*' -Y '.?*' ."]="./build/it's odd.o
./build/main.o
./build/new
line.o
./docs/README.md
./docs/ReadMe.txt
./include/a.h
./include/my file.h
./readme
./src/domain.h
./src/it's.c
./src/main.c
./src/util.c
./src/util.h"
want["sarn -r -o ne -N '*.c' . | LC_ALL=C sort"]=".h.c
hook.c
it's.c
main.c
util.c
x.c"
want["sarn -r -N '*.o' -c 'printf \"%s\\0\" #' . | xargs -0 -r rm --"]=""
# After it: no object file left, and every other file still there; and the
# same command again, with nothing left to match, runs no rm (which would
# fail with "missing operand") and ends with status 0.
after["sarn -r -N '*.o' -c 'printf \"%s\\0\" #' . | xargs -0 -r rm --"]="find . -type f | LC_ALL=C sort"
again["sarn -r -N '*.o' -c 'printf \"%s\\0\" #' . | xargs -0 -r rm --"]=1
after_want["sarn -r -N '*.o' -c 'printf \"%s\\0\" #' . | xargs -0 -r rm --"]="./.h.c
./.hidden/x.c
./docs/README.md
./docs/ReadMe.txt
./include/a.h
./include/my file.h
./readme
./src/.git/hook.c
./src/domain.h
./src/it's.c
./src/main.c
./src/util.c
./src/util.h"
want["sarn -r -s -N '*.c' -y '\\.git|\\.hidden' ."]="./.h.c
./src/it's.c
./src/main.c
./src/util.c"
want["sarn -r -N '*.h' src; sarn -r -N '*.h' include"]="include/a.h
include/my file.h
src/domain.h
src/util.h"
want["sarn -r -N '*.c' src"]="src/.git/hook.c
src/it's.c
src/main.c
src/util.c"
want["sarn -r -s -n '.*\\.c' -Y .git src"]="src/it's.c
src/main.c
src/util.c"
want["sarn -r -s -N '*.[ch]' -Y .git ."]="./.h.c
./.hidden/x.c
./include/a.h
./include/my file.h
./src/domain.h
./src/it's.c
./src/main.c
./src/util.c
./src/util.h"
want["sarn -r -j -N 'readme*' ."]="./docs/README.md
./docs/ReadMe.txt
./readme"
want["sarn -r -t d -o neu ."]=".
.GIT
.HIDDEN
BUILD
DOCS
INCLUDE
SRC"
want["sarn -r -N '*.h' -c 'wc -l #' include"]="1 include/my file.h
3 include/a.h"
want["sarn -r -s -N '*.[ch]' -o pnev src"]='/*...vsrc\47\\46\git\47\hook\46\c:0:*/
/*...vsrc\47\domain\46\h:0:*/
/*...vsrc\47\it\39\\39\s\46\c:0:*/
/*...vsrc\47\main\46\c:0:*/
/*...vsrc\47\util\46\c:0:*/
/*...vsrc\47\util\46\h:0:*/'

# The commands as rendered: display lines (blank lines before and after)
# that begin with "sarn ", in the two sections.
LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$manpage" 2>/dev/null >"$scratch/page.txt"
awk '
  /^[A-Z]/ { section = $0; next }
  section != "FOR USERS OF FIND AND FD" && section != "EXAMPLES" { prev = $0; next }
  { line[NR] = $0; blank[NR] = ($0 ~ /^ *$/) }
  END {
    for (i = 2; i < NR; i++)
      if ((i in line) && blank[i - 1] && blank[i + 1] && line[i] ~ /^ +sarn /) {
        sub(/^ +/, "", line[i]); sub(/ +$/, "", line[i]); print line[i]
      }
  }' "$scratch/page.txt" >"$scratch/commands"
if [ ! -s "$scratch/commands" ]; then
  echo "FAIL: no command found in the rendered page"
  exit 1
fi

shells=(bash)
if command -v zsh >/dev/null; then shells+=(zsh); else echo "note: zsh is not installed; the commands run in bash only"; fi
declare -A seen
n=0
while IFS= read -r cmd; do
  n=$((n + 1))
  seen[$cmd]=1
  if [ -z "${want[$cmd]+set}" ]; then
    fail "the page shows a command this test does not know: $cmd"
    continue
  fi
  for sh in "${shells[@]}"; do
    tree=$scratch/tree-$n-$sh
    make_tree "$tree"
    shell=("$sh" -c)
    [ "$sh" = zsh ] && shell=(zsh -f -c)
    got=$(cd "$tree" && env PATH="$scratch/bin:$PATH" "${shell[@]}" "$cmd" 2>"$scratch/stderr"; echo "status $?")
    expected="${want[$cmd]}${want[$cmd]:+
}status 0"
    if [[ " $cmd " != *" -s "* ]]; then
      got=$(printf '%s\n' "$got" | LC_ALL=C sort)
      expected=$(printf '%s\n' "$expected" | LC_ALL=C sort)
    fi
    if [ "$got" != "$expected" ] || [ -s "$scratch/stderr" ]; then
      fail "in $sh: $cmd"
      diff <(echo "$expected") <(echo "$got") | sed 's/^/    /'
      sed 's/^/    stderr: /' "$scratch/stderr"
    fi
    if [ -n "${again[$cmd]+set}" ]; then
      got=$(cd "$tree" && env PATH="$scratch/bin:$PATH" "${shell[@]}" "$cmd" 2>&1; echo "status $?")
      [ "$got" = "status 0" ] || fail "in $sh, $cmd again, with nothing to match: $got"
    fi
    if [ -n "${after[$cmd]+set}" ]; then
      got=$(cd "$tree" && eval "${after[$cmd]}")
      [ "$got" = "${after_want[$cmd]}" ] || {
        fail "in $sh, after $cmd: ${after[$cmd]}"
        diff <(echo "${after_want[$cmd]}") <(echo "$got") | sed 's/^/    /'
      }
    fi
  done
done <"$scratch/commands"
for cmd in "${!want[@]}"; do
  [ -n "${seen[$cmd]+set}" ] || fail "the page no longer shows: $cmd"
done

# The user's README: each indented command is one of the page's.
while IFS= read -r cmd; do
  [ -n "${seen[$cmd]+set}" ] || fail "README's example is not on the manual page: $cmd"
done < <(sed -n 's/^    \(sarn .*\)$/\1/p' "$readme")

if [ $failures -ne 0 ]; then
  echo "$failures of the manual page's commands failed"
  exit 1
fi
echo "all $n commands of the manual page give their output"
