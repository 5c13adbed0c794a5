#!/usr/bin/env bash
# install_test.sh: what `cmake --install BUILD --strip` puts under a prefix,
# what the Debian package holds, and that each shell finds its completion
# in each layout by its own rules.
#
#   install_test.sh BUILD VERSION DATE LINK
#
# VERSION and DATE are the project's (CMakeLists.txt); LINK is how sarn is
# linked: static-pie, static or dynamic (a sanitizer build).
#
# Under a fresh prefix (not /usr): exactly the program, the gzipped manual
# page, the three completions (zsh's in share/zsh/site-functions) and the
# user's README, copyright and changelog.gz; no lintian override. bin/sarn is
# stripped, without the compiler's .comment section, of the ELF type LINK
# asks (a static-pie is DYN with no interpreter), and starts. The manual
# page's header, the changelog's first entry and the package carry VERSION
# and DATE. bash-completion loads the completion when XDG_DATA_DIRS names
# the prefix, fish from its vendor folder there, and zsh's compinit binds
# _sarn once site-functions is on the fpath, as README says for a prefix.
#
# The package (cpack into a scratch folder): exactly the same files under
# /usr, zsh's in share/zsh/vendor-completions, and the lintian override; its
# Version, and a Built-Using that names the glibc and gcc source packages at
# the versions installed here. Each shell must then find the completion by
# its own default lookup, with nothing added: bash through the start-up of a
# login shell (/etc/profile.d starts bash-completion, whose loader searches
# its default folders), zsh -f with its compiled-in fpath, fish with no
# XDG variables. To test that without installing the package on the machine,
# the package is unpacked (dpkg-deb -x) and laid over /usr with an overlay
# mount in a private mount namespace (unshare; as a normal user, inside a
# user namespace): in there every shell sees /usr exactly as after
# `apt install`, its lookup untouched, and nothing outside the namespace
# changes. Pointing each shell at the unpacked tree instead (fpath,
# XDG_DATA_DIRS) would test the test's own setting, not the shells'
# defaults, which is what a wrong folder breaks. Where namespaces or a
# needed tool are missing, that part skips with a message, unless
# SARN_REQUIRE_SHELLS=1 (CI sets it), where the test fails.
set -uo pipefail

build=$1 version=$2 date=$3 link=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# have TOOL WHAT: whether TOOL is installed (a missing one skips WHAT or fails).
have() {
  if command -v "$1" >/dev/null; then return 0; fi
  if [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then
    fail "$1 is not installed (SARN_REQUIRE_SHELLS=1)"
  else
    echo "SKIP: $1 is not installed; $2 is not checked"
  fi
  return 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix home=$scratch/home
mkdir -p "$prefix" "$home"
if ! cmake --install "$build" --strip --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi

# check_files ROOT WANT: the regular files under ROOT are exactly WANT.
check_files() {
  local got
  got=$(cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$got" != "$2" ]; then
    fail "the files under $1"
    diff <(echo "$2") <(echo "$got") | sed 's/^/    /'
  fi
}
check_files "$prefix" 'bin/sarn
share/bash-completion/completions/sarn
share/doc/sarn/README
share/doc/sarn/changelog.gz
share/doc/sarn/copyright
share/fish/vendor_completions.d/sarn.fish
share/man/man1/sarn.1.gz
share/zsh/site-functions/_sarn'

sarn=$prefix/bin/sarn
if readelf -S "$sarn" | grep -q '\.symtab'; then fail "bin/sarn keeps its symbol table (not stripped)"; fi
if readelf -S "$sarn" | grep -q '\.comment'; then fail "bin/sarn keeps its .comment section"; fi
type=$(readelf -h "$sarn" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
interp=$(readelf -l "$sarn" | grep -c 'Requesting program interpreter')
needed=$(readelf -d "$sarn" | grep -c '(NEEDED)')
case $link in
  static-pie) [ "$type" = DYN ] && [ "$interp" = 0 ] && [ "$needed" = 0 ] ;;
  static) [ "$type" = EXEC ] && [ "$interp" = 0 ] && [ "$needed" = 0 ] ;;
  *) [ "$interp" = 1 ] ;;
esac || fail "bin/sarn is not linked $link: type $type, $interp interpreter(s), $needed needed libraries"
"$sarn" >/dev/null 2>"$scratch/usage"
status=$?
if [ $status -ne 1 ] || ! grep -q '^usage: sarn' "$scratch/usage"; then
  fail "bin/sarn without arguments: status $status, not the usage text"
fi

# The one version and date: the manual page's header, the changelog's first
# entry (its trailer in the changelog's own date form), the package below.
man_page=$prefix/share/man/man1/sarn.1.gz
th=$(zcat "$man_page" | grep '^\.TH ')
[ "$th" = ".TH SARN 1 \"$date\" \"sarn $version\" \"User Commands\"" ] ||
  fail "the manual page's header is '$th', not of version $version and date $date"
changelog=$prefix/share/doc/sarn/changelog.gz
first=$(zcat "$changelog" | head -n 1)
[ "$first" = "sarn ($version) unstable; urgency=medium" ] ||
  fail "the changelog's first entry is '$first', not version $version"
trailer=$(zcat "$changelog" | grep -m 1 '^ -- ')
want_date=$(LC_ALL=C date -u -d "$date 12:00:00" '+%a, %-d %b %Y %H:%M:%S +0000')
[ "${trailer##*>  }" = "$want_date" ] ||
  fail "the changelog's first entry is dated '${trailer##*>  }', not $want_date"

copyright=$prefix/share/doc/sarn/copyright
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "share/doc/sarn/copyright is not in the Debian copyright format"
for licence in 'Expat' 'LGPL-2.1+' 'GPL-3+ with GCC-exception-3.1 exception'; do
  grep -qxF "License: $licence" "$copyright" || fail "share/doc/sarn/copyright has no licence $licence"
done
readme=$prefix/share/doc/sarn/README
if grep -qi 'bench\|\.png\|ctest\|cmake' "$readme"; then
  fail "README holds developers' text: $(grep -i 'bench\|\.png\|ctest\|cmake' "$readme" | head -n 1)"
fi

# The prefix layout, each shell by its rules for a prefix of its own.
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
if have fish "fish's completion"; then
  got=$(cd "$home" && HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_DATA_DIRS=$prefix/share:/usr/share PATH=$prefix/bin:$PATH fish -c 'complete -C "sarn -t "' 2>&1)
  echo "$got" | grep -q "^f	regular files$" || fail "fish does not load the installed completion: $got"
fi
if have zsh "zsh's completion"; then
  got=$(cd "$home" && HOME=$home zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D; print -r -- ${_comps[sarn]}' \
    zsh "$prefix/share/zsh/site-functions" 2>&1)
  [ "$got" = _sarn ] || fail "zsh's compinit does not bind the installed _sarn: $got"
fi

# The package, built from the same build into the scratch folder.
check_package() {
  have cpack "the package" && have dpkg-deb "the package" && have dpkg-shlibdeps "the package" || return
  if ! (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/cpack") \
    >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack -G DEB failed"
    return
  fi
  local deb
  deb=$(ls "$scratch"/cpack/sarn_*.deb)
  [ "$(dpkg-deb -f "$deb" Package Version)" = "Package: sarn
Version: $version" ] || fail "the package's name and version: $(dpkg-deb -f "$deb" Package Version)"
  local built_using
  built_using=$(dpkg-deb -f "$deb" Built-Using)
  if [ "$link" = dynamic ]; then
    [ -z "$built_using" ] || fail "a dynamically linked sarn's package has Built-Using: $built_using"
  elif command -v dpkg-query >/dev/null; then
    # The source packages of the libraries this compiler links in, asked
    # here from the files themselves.
    local want="" lib owner cxx
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    for lib in libc.a libstdc++.a; do
      owner=$(dpkg-query -S "$(realpath "$("$cxx" -print-file-name=$lib)")" | sed 's/: .*//')
      want+=$(dpkg-query -W -f='${source:Package} (= ${source:Version})\n' "$owner")$'\n'
    done
    for w in $(echo "$want" | sed 's/ //g'); do
      [[ " $(echo "$built_using" | sed 's/ //g;s/,/ /g') " == *" $w "* ]] ||
        fail "the package's Built-Using '$built_using' lacks $w"
    done
  fi

  local root=$scratch/root
  dpkg-deb -x "$deb" "$root"
  check_files "$root" 'usr/bin/sarn
usr/share/bash-completion/completions/sarn
usr/share/doc/sarn/README
usr/share/doc/sarn/changelog.gz
usr/share/doc/sarn/copyright
usr/share/fish/vendor_completions.d/sarn.fish
usr/share/lintian/overrides/sarn
usr/share/man/man1/sarn.1.gz
usr/share/zsh/vendor-completions/_sarn'
  # The user's README names no file that the package does not hold.
  local f
  for f in $(grep -o '/usr/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$root/usr/share/doc/sarn/README"); do
    [ -e "$root$f" ] || fail "the package's README names $f, which the package does not hold"
  done
  cmp -s "$root/usr/share/doc/sarn/changelog.gz" "$changelog" || fail "the package's changelog is not the installed one"
  cmp -s "$root/usr/share/man/man1/sarn.1.gz" "$man_page" || fail "the package's manual page is not the installed one"

  have unshare "the shells' lookup in the package" || return
  local ns=(unshare --mount --propagation private)
  [ "$(id -u)" = 0 ] || ns=(unshare --user --map-root-user --mount --propagation private)
  if ! "${ns[@]}" mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr 2>"$scratch/ns.log"; then
    if [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then
      fail "no overlay in a mount namespace (SARN_REQUIRE_SHELLS=1): $(cat "$scratch/ns.log")"
    else
      echo "SKIP: no overlay in a mount namespace here ($(cat "$scratch/ns.log")); the shells' lookup of the package is not checked"
    fi
    return
  fi
  # in_package CMD...: CMD with the package laid over /usr, in a bare
  # environment: a new user's, whose home holds nothing.
  in_package() {
    (cd "$home" && "${ns[@]}" sh -c 'mount -t overlay overlay -o "lowerdir=$0/usr:/usr" /usr && exec "$@"' \
      "$root" env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb "$@")
  }
  local got
  got=$(in_package sh -c 'command -v sarn && cmp /usr/bin/sarn "$0" && echo same' "$root/usr/bin/sarn" 2>&1)
  [ "$got" = "/usr/bin/sarn
same" ] || fail "the overlay does not show the package's sarn: $got"
  if [ -f "$bc" ]; then
    got=$(in_package bash --login -i -c '__load_completion sarn && complete -p sarn' 2>/dev/null)
    [ "$got" = "complete -F _sarn sarn" ] || fail "a login bash does not load the package's completion: $got"
  fi
  if have fish "fish's completion in the package"; then
    got=$(in_package fish -c 'complete -C "sarn -t "' 2>&1)
    echo "$got" | grep -q "^f	regular files$" || fail "fish does not load the package's completion: $got"
  fi
  if have zsh "zsh's completion in the package"; then
    got=$(in_package zsh -f -c 'autoload -U compinit; compinit -u -D; print -r -- ${_comps[sarn]}' 2>&1)
    [ "$got" = _sarn ] || fail "zsh -f with its default fpath does not bind the package's _sarn: $got"
  fi
  if command -v man >/dev/null; then
    got=$(in_package man -w sarn 2>&1)
    [ "$got" = /usr/share/man/man1/sarn.1.gz ] || fail "man does not find the package's manual page: $got"
  fi
}
check_package

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of the installed files failed"
  exit 1
fi
echo "cmake --install and the package put every file where its user looks for it"
