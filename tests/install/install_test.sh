#!/usr/bin/env bash
# install_test.sh: what `cmake --install BUILD --strip` puts under a prefix,
# and that each shell finds its completion there by its own rules.
#
#   install_test.sh BUILD VERSION
#
# The files under a fresh prefix are exactly the program, the gzipped manual
# page, the three completions, and README, copyright and changelog.gz (whose
# first entry is VERSION, the project's version); bin/sarn is stripped,
# without the compiler's .comment section, and starts. bash-completion loads
# the completion from <prefix>/share when XDG_DATA_DIRS names it, fish from
# its vendor directory there when sarn is on PATH, and zsh's compinit binds
# _sarn from site-functions. A shell that is not installed skips its part
# with a message, unless SARN_REQUIRE_SHELLS=1 (CI sets it), where the test
# fails.
set -uo pipefail

build=$1 version=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# have SHELL: whether SHELL can be asked (a missing one skips or fails).
have() {
  if command -v "$1" >/dev/null; then return 0; fi
  if [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then
    fail "$1 is not installed (SARN_REQUIRE_SHELLS=1)"
  else
    echo "SKIP: $1 is not installed; its completion's place is not checked"
  fi
  return 1
}

prefix=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$prefix" "$home"' EXIT
if ! cmake --install "$build" --strip --prefix "$prefix" >"$home/install.log" 2>&1; then
  cat "$home/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi

want='bin/sarn
share/bash-completion/completions/sarn
share/doc/sarn/README.md
share/doc/sarn/changelog.gz
share/doc/sarn/copyright
share/fish/vendor_completions.d/sarn.fish
share/lintian/overrides/sarn
share/man/man1/sarn.1.gz
share/zsh/site-functions/_sarn'
got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  fail "the installed files"
  diff <(echo "$want") <(echo "$got") | sed 's/^/    /'
fi

sarn=$prefix/bin/sarn
if readelf -S "$sarn" | grep -q '\.symtab'; then fail "bin/sarn keeps its symbol table (not stripped)"; fi
if readelf -S "$sarn" | grep -q '\.comment'; then fail "bin/sarn keeps its .comment section"; fi
"$sarn" >/dev/null 2>"$home/usage"
status=$?
if [ $status -ne 1 ] || ! grep -q '^usage: sarn' "$home/usage"; then
  fail "bin/sarn without arguments: status $status, not the usage text"
fi
if ! gzip -t "$prefix/share/man/man1/sarn.1.gz" || ! zcat "$prefix/share/man/man1/sarn.1.gz" | grep -q '^\.TH SARN 1'; then
  fail "share/man/man1/sarn.1.gz is not the gzipped manual page"
fi
first=$(zcat "$prefix/share/doc/sarn/changelog.gz" | head -n 1)
if [ "$first" != "sarn ($version) unstable; urgency=medium" ]; then
  fail "the changelog's first entry is '$first', not version $version"
fi
if ! grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$prefix/share/doc/sarn/copyright"; then
  fail "share/doc/sarn/copyright is not in the Debian copyright format"
fi

bc=/usr/share/bash-completion/bash_completion
if [ -f "$bc" ]; then
  got=$(cd "$home" && XDG_DATA_DIRS=$prefix/share:/usr/share bash --norc --noprofile -c \
    'source "$1" && __load_completion sarn && complete -p sarn' bash "$bc" 2>&1)
  [ "$got" = "complete -F _sarn sarn" ] || fail "bash-completion does not load the installed completion: $got"
elif [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then
  fail "bash-completion is not installed (SARN_REQUIRE_SHELLS=1)"
else
  echo "SKIP: bash-completion is not installed; its completion's place is not checked"
fi
if have fish; then
  got=$(cd "$home" && HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_DATA_DIRS=$prefix/share:/usr/share PATH=$prefix/bin:$PATH fish -c 'complete -C "sarn -t "' 2>&1)
  echo "$got" | grep -q "^f	regular files$" || fail "fish does not load the installed completion: $got"
fi
if have zsh; then
  got=$(cd "$home" && HOME=$home zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D; print -r -- ${_comps[sarn]}' \
    zsh "$prefix/share/zsh/site-functions" 2>&1)
  [ "$got" = _sarn ] || fail "zsh's compinit does not bind the installed _sarn: $got"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of the installed files failed"
  exit 1
fi
echo "cmake --install puts every file where its user looks for it"
