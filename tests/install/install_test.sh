#!/usr/bin/env bash
# install_test.sh: what `cmake --install BUILD --strip` puts under a prefix,
# what the Debian package holds, what each shell finds in each layout by its
# own rules and with what README.md tells a user to add, and README's
# uninstall command.
#
#   install_test.sh BUILD VERSION DATE LINK README.md
#
# VERSION and DATE are the project's (CMakeLists.txt); LINK is how sarn is
# linked: static-pie, static or dynamic (a sanitizer build).
#
# Under a fresh prefix (not /usr; ~/.local of a scratch home): exactly the
# program, the gzipped manual page, the three completions (zsh's in
# share/zsh/site-functions) and the user's README, copyright and
# changelog.gz; no lintian override. bin/sarn is stripped, without the
# compiler's .comment section, of the ELF type LINK asks (a static-pie is
# DYN with no interpreter), and starts. The manual page's header, the
# changelog's first entry and the package carry VERSION and DATE.
#
# The shells, for ~/.local, another prefix and /usr/local (the default,
# installed into a scratch root laid over /usr/local as the package is over
# /usr, below), each started as a new user starts it, with nothing the test
# sets but HOME and login's PATH: where README says a shell finds the
# program and its completion by itself it must; where README gives lines to
# add, it must not without them and must with them, each line as README.md
# has it (fish under /usr/local, zsh and fish's PATH under ~/.local, every
# shell under another prefix). Each install writes BUILD's
# install_manifest.txt; the test puts the user's back as it was, and runs
# README's uninstall command over the ~/.local install's list, which must
# leave no file.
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

build=$1 version=$2 date=$3 link=$4 readme_md=$5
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
# Every install from the build (cmake --install, cpack) writes the build's
# install_manifest.txt, which README's uninstall command reads: the user's
# own is put back as it was.
manifest=$build/install_manifest.txt
if [ -f "$manifest" ]; then cp -p "$manifest" "$scratch/manifest.user"; fi
restore_manifest() {
  if [ -f "$scratch/manifest.user" ]; then cp -p "$scratch/manifest.user" "$manifest"; else rm -f "$manifest"; fi
}
trap 'restore_manifest; rm -rf "$scratch"' EXIT

# new_home: $home as adduser makes a new user's from /etc/skel (Debian's
# .profile puts ~/.local/bin on PATH at login if it exists, its .bashrc
# starts bash-completion), with no shell's settings; ~/.local is kept.
new_home() {
  mkdir -p "$home" && rm -rf "$home/.config" "$home/.zshrc" "$home"/.zcompdump*
  if [ -d /etc/skel ]; then cp -R /etc/skel/. "$home"; fi
}
# install_to PREFIX [DESTDIR]: cmake --install --strip, as README says.
install_to() {
  if ! DESTDIR=${2:-} cmake --install "$build" --strip --prefix "$1" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: cmake --install --prefix $1 failed"
    exit 1
  fi
}
# The files checked below are those of a user's own prefix, ~/.local. Each
# prefix below has a home of its own, so that no other install is seen.
home=$scratch/local-home
new_home
prefix=$home/.local
install_to "$prefix"
cp "$manifest" "$scratch/manifest.local"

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

# What each shell finds, for each prefix README speaks of, as a new user
# starts it: a bare environment with the PATH that login(1) gives
# (ENV_PATH of /etc/login.defs) and a home fresh from /etc/skel; zsh reads
# a ~/.zshrc that runs compinit, as zsh's set-up for a new user writes it.
# Where README says a shell finds sarn (the program, its completion and,
# through bash, its manual page) by itself, it must with nothing added;
# where README gives lines to add, the shell must not find it without them
# (or README asks for what is not needed) and must find it with them, each
# line copied from README.md (PREFIX standing for the prefix).
login_path=$(sed -n 's/^ENV_PATH[[:space:]]*PATH=//p' /etc/login.defs 2>/dev/null)
login_path=${login_path:-/usr/local/bin:/usr/bin:/bin}
bc=/usr/share/bash-completion/bash_completion
wrap=()  # what the shells run under: a mount namespace for /usr/local
as_user() {
  (cd "$home" && "${wrap[@]}" env -i HOME="$home" TERM=dumb PATH="$login_path" "$@" </dev/null 2>/dev/null)
}
# found SHELL: what SHELL shows a user of the program, its completion and
# (bash, where man is installed) its manual page, one line each.
found() {
  case $1 in
    bash)
      as_user bash --login -i -c 'command -v sarn; __load_completion sarn && complete -p sarn
        if command -v man >/dev/null; then man -w sarn | xargs -r realpath; fi' ;;
    zsh) as_user zsh -i -c 'command -v sarn; print -r -- ${_comps[sarn]}' ;;
    fish)
      as_user fish -c 'command -v sarn; complete -C "sarn -t " | grep -x "f	regular files"' ;;
  esac
}
# check_layout NAME BIN SHARE SHELL RCFILE [LINE...]: SHELL, for the
# install whose program is BIN and data folder SHARE, by README's LINEs in
# RCFILE (none: by itself).
check_layout() {
  local name=$1 bin=$2 share=$3 shell=$4 rc=$5
  shift 5
  local want="$bin"$'\n'_sarn
  case $shell in
    bash)
      want="$bin"$'\n'"complete -F _sarn sarn"
      if command -v man >/dev/null; then want+=$'\n'"$share/man/man1/sarn.1.gz"; fi ;;
    fish) want="$bin"$'\n'"f	regular files" ;;
  esac
  new_home
  [ "$shell" = zsh ] && echo 'autoload -U compinit && compinit' >"$home/.zshrc"
  local got line
  if [ $# -gt 0 ]; then
    got=$(found "$shell")
    [ "$got" != "$want" ] || fail "$name: $shell finds sarn without the lines README gives for it ($*)"
    mkdir -p "$(dirname "$home/$rc")"
    : >"$scratch/lines"
    for line in "$@"; do
      grep -qxF -- "$line" <(sed 's/^ *//' "$readme_md") || fail "$name: README.md does not give the line: $line"
      printf '%s\n' "${line//PREFIX/${prefix_other:-PREFIX}}" >>"$scratch/lines"
    done
    if [ "$shell" = zsh ]; then  # before compinit
      cat "$home/.zshrc" >>"$scratch/lines" && mv "$scratch/lines" "$home/.zshrc"
    else  # at the end
      cat "$scratch/lines" >>"$home/$rc"
    fi
  fi
  got=$(found "$shell")
  [ "$got" = "$want" ] || {
    fail "$name: $shell does not find sarn (lines added: ${*:-none})"
    diff <(echo "$want") <(echo "$got") | sed 's/^/    /'
  }
}
shells=()
if [ -f "$bc" ]; then
  shells+=(bash)
elif [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then
  fail "bash-completion is not installed (SARN_REQUIRE_SHELLS=1)"
else
  echo "SKIP: bash-completion is not installed; bash's lookup is not checked"
fi
have zsh "zsh's lookup" && shells+=(zsh)
have fish "fish's lookup" && shells+=(fish)

# ~/.local: bash by itself (Debian's ~/.profile); zsh needs the program's and
# the completion's folders, fish the program's.
for shell in "${shells[@]}"; do
  case $shell in
    bash) check_layout '~/.local' "$prefix/bin/sarn" "$prefix/share" bash .bashrc ;;
    zsh) check_layout '~/.local' "$prefix/bin/sarn" "$prefix/share" zsh .zshrc \
      'path=(~/.local/bin $path)' 'fpath=(~/.local/share/zsh/site-functions $fpath)' ;;
    fish) check_layout '~/.local' "$prefix/bin/sarn" "$prefix/share" fish .config/fish/config.fish \
      'fish_add_path ~/.local/bin' ;;
  esac
done

# Another prefix: each shell needs both folders.
home=$scratch/home
new_home
prefix_other=$scratch/opt
install_to "$prefix_other"
for shell in "${shells[@]}"; do
  case $shell in
    bash) check_layout 'another prefix' "$prefix_other/bin/sarn" "$prefix_other/share" bash .bashrc \
      'export PATH=PREFIX/bin:$PATH' 'export XDG_DATA_DIRS=PREFIX/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}' ;;
    zsh) check_layout 'another prefix' "$prefix_other/bin/sarn" "$prefix_other/share" zsh .zshrc \
      'path=(PREFIX/bin $path)' 'fpath=(PREFIX/share/zsh/site-functions $fpath)' ;;
    fish) check_layout 'another prefix' "$prefix_other/bin/sarn" "$prefix_other/share" fish .config/fish/config.fish \
      'fish_add_path PREFIX/bin' 'set -p fish_complete_path PREFIX/share/fish/vendor_completions.d' ;;
  esac
done

# mount_ns: the command that runs what follows in a private mount namespace
# (as a normal user, inside a user namespace), in the array ns; false, with
# a message, where there is none.
ns=()
mount_ns() {
  have unshare "$1" || return 1
  ns=(unshare --mount --propagation private)
  [ "$(id -u)" = 0 ] || ns=(unshare --user --map-root-user --mount --propagation private)
  return 0
}
# overlay_works LOWER TARGET WHAT: whether LOWER can be laid over TARGET in
# such a namespace (a skip, or a failure under SARN_REQUIRE_SHELLS=1, if not).
overlay_works() {
  if ! "${ns[@]}" mount -t overlay overlay -o "lowerdir=$1:$2" "$2" 2>"$scratch/ns.log"; then
    if [ "${SARN_REQUIRE_SHELLS:-0}" = 1 ]; then
      fail "no overlay in a mount namespace (SARN_REQUIRE_SHELLS=1): $(cat "$scratch/ns.log")"
    else
      echo "SKIP: no overlay in a mount namespace here ($(cat "$scratch/ns.log")); $3 is not checked"
    fi
    return 1
  fi
}

# /usr/local, the default prefix, installed into a scratch root and laid
# over /usr/local in a mount namespace, so that every shell sees it as
# after `sudo cmake --install build` and nothing outside changes: bash and
# zsh find it by themselves; fish, as Debian builds it, looks in
# /usr/local/share/fish only when XDG_DATA_DIRS names it.
check_usr_local() {
  mount_ns "the shells' lookup under /usr/local" || return
  local stage=$scratch/stage
  install_to /usr/local "$stage"
  overlay_works "$stage/usr/local" /usr/local "the shells' lookup under /usr/local" || return
  wrap=("${ns[@]}" sh -c 'mount -t overlay overlay -o "lowerdir=$0/usr/local:/usr/local" /usr/local && exec "$@"' "$stage")
  for shell in "${shells[@]}"; do
    case $shell in
      fish) check_layout /usr/local /usr/local/bin/sarn /usr/local/share fish .config/fish/config.fish \
        'set -p fish_complete_path /usr/local/share/fish/vendor_completions.d' ;;
      *) check_layout /usr/local /usr/local/bin/sarn /usr/local/share "$shell" "" ;;
    esac
  done
  # The same line for every user, in a file of /etc/fish/conf.d (laid over
  # /etc/fish too).
  if [[ " ${shells[*]} " == *" fish "* ]] && [ -d /etc/fish ]; then
    mkdir -p "$scratch/etc-fish/conf.d"
    echo 'set -p fish_complete_path /usr/local/share/fish/vendor_completions.d' >"$scratch/etc-fish/conf.d/sarn.fish"
    wrap=("${ns[@]}" sh -c 'mount -t overlay overlay -o "lowerdir=$0/usr/local:/usr/local" /usr/local &&
      mount -t overlay overlay -o "lowerdir=$1:/etc/fish" /etc/fish && shift && exec "$@"' "$stage" "$scratch/etc-fish")
    new_home
    [ "$(found fish)" = "/usr/local/bin/sarn
f	regular files" ] || fail "/usr/local: fish does not find sarn with README's line in /etc/fish/conf.d"
  fi
  wrap=()
}
check_usr_local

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

  mount_ns "the shells' lookup in the package" || return
  overlay_works "$root/usr" /usr "the shells' lookup of the package" || return
  # in_package CMD...: CMD with the package laid over /usr, in a bare
  # environment: a new user's, whose home holds nothing.
  home=$scratch/package-home
  mkdir -p "$home"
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

# README's uninstall command, run where README runs it (beside build/),
# over the manifest of the ~/.local install: no file of it is left.
uninstall=$(sed -n 's/^    \(xargs .*build\/install_manifest\.txt\)$/\1/p' "$readme_md")
if [ -z "$uninstall" ]; then
  fail "README.md shows no uninstall command that reads build/install_manifest.txt"
else
  mkdir -p "$scratch/source/build"
  cp "$scratch/manifest.local" "$scratch/source/build/install_manifest.txt"
  got=$(cd "$scratch/source" && bash -c "$uninstall" 2>&1) || fail "README's uninstall command failed: $got"
  check_files "$scratch/local-home/.local" ''
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of the installed files failed"
  exit 1
fi
echo "cmake --install and the package put every file where its user looks for it"
