# bash completion for sarn                                    -*- shell-script -*-
#
# Installed as share/bash-completion/completions/sarn, where bash-completion
# loads it the first time sarn is completed. What it offers:
#   - while options are read (up to the first argument that does not begin
#     with "-", or "--"): the options, each with a short description when
#     more than one is listed;
#   - after -t and -o: the letters of the set being typed that it does not yet
#     hold, each with its meaning (the letters are a set, so "fd" and "df" are
#     the same);
#   - after -c: command names, nothing else;
#   - after -n -N -x -X -y -Y: nothing (a pattern is free text);
#   - filespecs: files and directories.
# An option takes the whole next argument as its value, whatever it begins
# with, and only its second character counts (-rs is -r, -nabc is -n), as in
# sarn itself. Tested by tests/completions/completions_test.sh.

# The options and the letters, "word description" each.
_sarn_options=(
  "-n list entries whose names match an extended regular expression"
  "-N list entries whose names match a glob"
  "-x exclude files whose names match an extended regular expression"
  "-X exclude files whose names match a glob"
  "-y exclude directories whose names match an ere; not descended"
  "-Y exclude directories whose names match a glob; not descended"
  "-r descend into directories"
  "-j case-insensitive name matching"
  "-J case-sensitive name matching"
  "-t kinds of entry to list (default fdbcFlo)"
  "-s sort the matches"
  "-o output format letters (default dpne)"
  "-c run a command for each match (# is the quoted path)"
  "-q hide messages about entries that could not be examined"
  "-- end of options"
)
_sarn_types=(
  "f regular files"
  "d directories"
  "c character devices"
  "b block devices"
  "F FIFOs"
  "s sockets"
  "o other kinds"
)
_sarn_outputs=(
  "p the directory part"
  "n the name without its extension"
  "f the name without its extension"
  "e the extension"
  "x the extension"
  "l lower case"
  "u upper case (l wins)"
  "/ forward slashes"
  "\\ backward slashes (/ wins)"
  "v Tessel link lines"
  "V Tessel link lines of the open form"
)

# _sarn_offer CUR ENTRY...: COMPREPLY gets the words of the entries that
# begin with CUR; with more than one, each is followed by its description
# (bash shows them as the list and inserts only their common prefix, which
# is the typed word).
_sarn_offer() {
  local cur=$1 entry
  shift
  local -a words=() texts=()
  for entry in "$@"; do
    if [[ ${entry%% *} == "$cur"* ]]; then
      words+=("${entry%% *}")
      texts+=("${entry#* }")
    fi
  done
  # Menu completion (COMP_TYPE 37) inserts each candidate in turn, so it
  # gets the bare words.
  if ((${#words[@]} == 1 || ${COMP_TYPE:-9} == 37)); then
    COMPREPLY=("${words[0]}")
  else
    local i
    COMPREPLY=()
    for i in "${!words[@]}"; do
      COMPREPLY+=("$(printf '%-4s -- %s' "${words[i]}" "${texts[i]}")")
    done
  fi
}

# _sarn_letters CUR ENTRY...: the set CUR extended by each letter it lacks;
# CUR itself first when it is not empty.
_sarn_letters() {
  local cur=$1 entry
  shift
  local -a sets=()
  [[ -n $cur ]] && sets+=("$cur the set as typed")
  for entry in "$@"; do
    [[ $cur == *"${entry%% *}"* ]] || sets+=("$cur${entry%% *} ${entry#* }")
  done
  _sarn_offer "$cur" "${sets[@]}"
}

_sarn() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i word value_of=""
  COMPREPLY=()
  # Read the words before the cursor as sarn reads its arguments.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $value_of ]]; then
      value_of=""
      continue
    fi
    if [[ $word != -* || $word == --* ]]; then
      value_of=filespec
      break
    fi
    case ${word:1:1} in
      [nNxXyYtoc]) value_of=${word:1:1} ;;
    esac
  done

  case $value_of in
    t) _sarn_letters "$cur" "${_sarn_types[@]}"; return ;;
    o) _sarn_letters "$cur" "${_sarn_outputs[@]}"; return ;;
    c) COMPREPLY=($(compgen -c -- "$cur")); return ;;
    [nNxXyY]) return ;;
  esac
  if [[ $value_of != filespec && $cur == -* ]]; then
    _sarn_offer "$cur" "${_sarn_options[@]}"
    return
  fi
  if declare -F _filedir >/dev/null; then
    _filedir
  else
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
} &&
  complete -F _sarn sarn
