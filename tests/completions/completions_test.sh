#!/usr/bin/env bash
# completions_test.sh: the shell completions of completions/ in the shells
# that load them.
#
#   completions_test.sh bash|fish|zsh SARN COMPLETIONS_DIR
#
# The options and the letters of -t and -o that a completion must offer are
# read from the usage text of the built sarn (SARN), so a completion that
# falls behind the program fails here. bash and fish are asked what they
# offer, for the options (sarn -), the letters of -t and -o (and a set being
# extended), command names only after -c, nothing after a pattern option,
# files and directories for filespecs, and no options once a filespec has
# been given. zsh must load its completion function through compinit without
# a message, and is then asked the same, typing into an interactive zsh on a
# pseudo-terminal (zsh/zpty) whose compadd also writes down what it is given. A shell that is not installed makes the test skip (exit status 77)
# with a message, unless SARN_REQUIRE_SHELLS=1 (CI sets it), where it fails.
set -uo pipefail

shell=$1 sarn=$2 dir=$(cd "$3" && pwd)
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

missing() {
  if [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then
    echo "FAIL: $1 is not installed (SARN_REQUIRE_SHELLS=1)"
    exit 1
  fi
  echo "SKIP: $1 is not installed; the $shell completion is not tested"
  exit 77
}

# expect WHAT WANTED GOT: two sorted lists of words, one a line.
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/    /'
  fi
}

# The options from the two synopsis lines of the usage text, and the letters
# listed below "-t types" and "-o output" (a "n,f" line gives n and f).
usage_text=$("$sarn" 2>&1 >/dev/null)
want_options=$(echo "$usage_text" | head -n 2 | grep -o -- '-[A-Za-z-]\b\|--' | sort -u)
letters_after() {
  echo "$usage_text" | awk -v start="$1" -v stop="$2" '
    $1 == start { on = 1; next }
    $1 == stop { on = 0 }
    on { n = split($1, l, ","); for (i = 1; i <= n; i++) print l[i] }' | sort -u
}
want_types=$(letters_after -t -s)
want_outputs=$(letters_after -o -c)
if [ "$(echo "$want_options" | wc -l)" -lt 15 ] || [ -z "$want_types" ] || [ -z "$want_outputs" ]; then
  echo "FAIL: could not read the options and letters from the usage text of $sarn"
  exit 1
fi

# A small tree to complete filespecs in.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/alpha_dir"
touch "$tree/alpha.c" "$tree/beta.h" "$tree/grepfile"

case $shell in
bash)
  bc=/usr/share/bash-completion/bash_completion
  [ -f "$bc" ] || missing bash-completion
  # complete WORD...: the words bash offers with the cursor after the last
  # word (an empty last word: a fresh argument), the first field of each.
  complete_bash() {
    (cd "$tree" && bash --norc --noprofile -c '
      source "$1" && source "$2" || exit 1
      shift 2
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMP_TYPE=63
      _sarn sarn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"' bash "$bc" "$dir/sarn.bash" "$@") |
      awk '{ print $1 }' | sort -u
  }
  expect "sarn - gives the options" "$want_options" "$(complete_bash sarn -)"
  expect "sarn -t gives the type letters" "$want_types" "$(complete_bash sarn -t '')"
  expect "sarn -o gives the output letters" "$want_outputs" "$(complete_bash sarn -o '')"
  expect "sarn -t fd extends the set" "$(printf '%s\n' fd "$(echo "$want_types" | grep -v '^[fd]$' | sed 's/^/fd/')" | sort -u)" \
    "$(complete_bash sarn -r -t fd)"
  expect "a single option is offered bare" "-q" "$(complete_bash sarn -q)"
  expect "sarn -c gre gives commands only" "grep" "$(complete_bash sarn -c gre | grep -x 'grep\|grepfile')"
  expect "nothing after a pattern option" "" "$(complete_bash sarn -N '')"
  # (readline adds the slash of a directory itself)
  expect "filespecs are files and directories" "$(printf 'alpha.c\nalpha_dir\n')" "$(complete_bash sarn -r alp)"
  expect "the value of -n is not a filespec" "$(printf 'alpha.c\nalpha_dir\n')" "$(complete_bash sarn -n -r alp)"
  expect "no options after a filespec" "" "$(complete_bash sarn -r alpha.c -)"
  expect "no options after --" "" "$(complete_bash sarn -- -)"
  ;;
fish)
  command -v fish >/dev/null || missing fish
  complete_fish() {
    (cd "$tree" && fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$dir/sarn.fish" "$1") |
      cut -f 1 | sort -u
  }
  expect "sarn - gives the options" "$want_options" "$(complete_fish 'sarn -')"
  expect "sarn -t gives the type letters" "$want_types" "$(complete_fish 'sarn -t ')"
  expect "sarn -o gives the output letters" "$want_outputs" "$(complete_fish 'sarn -o ')"
  expect "sarn -t fd extends the set" "$(printf '%s\n' fd "$(echo "$want_types" | grep -v '^[fd]$' | sed 's/^/fd/')" | sort -u)" \
    "$(complete_fish 'sarn -r -t fd')"
  expect "sarn -c gre gives commands only" "grep" "$(complete_fish 'sarn -c gre' | grep -x 'grep\|grepfile')"
  expect "nothing after a pattern option" "" "$(complete_fish 'sarn -N ')"
  expect "filespecs are files and directories" "$(printf 'alpha.c\nalpha_dir/\n')" "$(complete_fish 'sarn -r alp')"
  expect "no options after a filespec" "" "$(complete_fish 'sarn -r alpha.c -')"
  expect "no options after --" "" "$(complete_fish 'sarn -- -')"
  # Every option carries a description.
  undescribed=$(cd "$tree" && fish --no-config -c 'source $argv[1]; complete -C "sarn -"' "$dir/sarn.fish" | awk -F '\t' '$2 == ""')
  expect "every option has a description" "" "$undescribed"
  ;;
zsh)
  command -v zsh >/dev/null || missing zsh
  out=$(cd "$tree" && zsh -f -c '
    fpath=("$1" $fpath)
    autoload -U compinit && compinit -u -D || exit 1
    [[ ${_comps[sarn]} == _sarn ]] || { echo "compinit did not bind _sarn to sarn"; exit 1 }
    autoload -U +X _sarn || exit 1
    print -r -- "${functions[_sarn]}" | grep -q _arguments || { echo "_sarn has no body"; exit 1 }' zsh "$dir" 2>&1)
  status=$?
  if [ $status -ne 0 ] || [ -n "$out" ]; then
    fail "zsh does not load _sarn cleanly (status $status)"
    echo "$out" | sed 's/^/    /'
  fi
  # complete_zsh LINE: the words the completion system is given for LINE and
  # a tab, one a line.
  cat >"$tree/.capture.zsh" <<'ZSH'
zmodload zsh/zpty || exit 1
dir=$1 out=$2 line=$3
: >$out
zpty z zsh -f -i
zpty -w z "fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "compadd() { local -a h; builtin compadd -O h \"\$@\"; print -rl -- \$h >> ${(q)out}; builtin compadd \"\$@\" }"
zpty -w z "zstyle ':completion:*' menu no"
# Tab runs the completion, then writes a mark on the terminal: the next
# keys are sent only once it is seen, since keys already waiting when the
# completion starts may cut it short.
zpty -w z 'complete-then-mark() { zle complete-word; print -n -u2 "<completed>" }; zle -N complete-then-mark; bindkey "^I" complete-then-mark; print ready'
zpty -r -m z x '*ready*' || exit 1
zpty -w -n z "$line"$'\t'
zpty -r -m z x '*<completed>*' || exit 1
zpty -w z $'\C-u print done'
zpty -r -m z x '*done*' || exit 1
zpty -d z
ZSH
  complete_zsh() {
    (cd "$tree" && timeout 60 zsh -f .capture.zsh "$dir" "$tree/.zsh-words" "$1") || echo "(zsh failed)"
    grep -v '^$' "$tree/.zsh-words" | sort -u
  }
  expect "sarn - gives the options" "$want_options" "$(complete_zsh 'sarn -')"
  expect "sarn -t gives the type letters" "$want_types" "$(complete_zsh 'sarn -t ')"
  expect "sarn -o gives the output letters" "$want_outputs" "$(complete_zsh 'sarn -o ')"
  expect "sarn -t fd offers the letters it lacks" "$(echo "$want_types" | grep -v '^[fd]$')" \
    "$(complete_zsh 'sarn -r -t fd')"
  expect "sarn -c gre gives commands only" "grep" "$(complete_zsh 'sarn -c gre' | grep -x 'grep\|grepfile')"
  expect "nothing after a pattern option" "" "$(complete_zsh 'sarn -N ')"
  expect "filespecs are files and directories" "$(printf 'alpha.c\nalpha_dir\n')" "$(complete_zsh 'sarn -r alp')"
  expect "the value of -n is not a filespec" "$(printf 'alpha.c\nalpha_dir\n')" "$(complete_zsh 'sarn -n -r alp')"
  expect "no options after a filespec" "" "$(complete_zsh 'sarn -r alpha.c -')"
  ;;
*)
  echo "usage: $0 bash|fish|zsh SARN COMPLETIONS_DIR"
  exit 2
  ;;
esac

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of the $shell completion failed"
  exit 1
fi
echo "the $shell completion offers what sarn accepts"
