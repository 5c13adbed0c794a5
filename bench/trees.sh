#!/usr/bin/env bash
# trees.sh: makes the benchmark trees, reproducibly, under one directory.
#
#   bench/trees.sh [DIR]        (DIR defaults to bench/trees, which git ignores)
#
# What it makes (each is skipped when it already exists, so a second run is a
# no-op; each is built under a temporary name and renamed when complete):
#   linux/          the Linux kernel source of Debian's linux-source package,
#                   unpacked (about 84,000 entries on linux-source-6.1)
#   linux10/        ten hard-linked copies of linux/ (cp -al), copy0 to copy9:
#                   about 840,000 entries that share the files' inodes
#   kernel-names.txt  the basename of every entry below linux/, one a line,
#                   in C-locale order: the subjects of the matcher benchmark
#   empty/          an empty directory (start-up case)
#   small10/ small100/  10 and 100 entries (start-up cases of small walks):
#                   3 and 11 directories of 2 and 8 files each, and the top
#   exec300/        a directory of 299 empty files, 300 entries with itself
#                   (the -c case: one command per entry)
#   synth-s/ synth-m/ synth-l/  synthetic trees from gentree.pl for the
#                   scaling curve: width 8, depth 3/4/5, 10 entries per
#                   directory, basenames of 8 to 24 characters, 10% symbolic
#                   links, seed 1 (about 6,400 / 51,000 / 412,000 entries)
#
# Installs linux-source with apt-get when no tarball is in /usr/src. The
# newest /usr/src/linux-source-*.tar.xz is used; its name is recorded in
# linux/.bench-source so that results can say which kernel they walked.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=${1:-$here/trees}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

say() { printf 'trees.sh: %s\n' "$*" >&2; }

# The kernel source.
if [[ ! -d $dir/linux ]]; then
  tarball=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | sort -V | tail -n 1 || true)
  if [[ -z $tarball ]]; then
    say "installing linux-source"
    apt-get install -y linux-source >&2
    tarball=$(ls /usr/src/linux-source-*.tar.xz | sort -V | tail -n 1)
  fi
  say "unpacking $tarball"
  rm -rf "$dir/linux.tmp"
  mkdir "$dir/linux.tmp"
  tar -xJf "$tarball" -C "$dir/linux.tmp" --strip-components=1
  basename "$tarball" > "$dir/linux.tmp/.bench-source"
  mv "$dir/linux.tmp" "$dir/linux"
fi

# Ten hard-linked copies. Directories are new inodes, files are shared, so
# the tree costs little disk but the walk sees ten times the entries.
if [[ ! -d $dir/linux10 ]]; then
  say "making linux10 (ten hard-linked copies)"
  rm -rf "$dir/linux10.tmp"
  mkdir "$dir/linux10.tmp"
  for i in 0 1 2 3 4 5 6 7 8 9; do
    cp -al "$dir/linux" "$dir/linux10.tmp/copy$i"
  done
  mv "$dir/linux10.tmp" "$dir/linux10"
fi

# The matcher's subjects: every basename of the kernel tree, sorted bytewise
# so that every machine feeds the engines the same sequence.
if [[ ! -f $dir/kernel-names.txt ]]; then
  say "writing kernel-names.txt"
  find "$dir/linux" -mindepth 1 -printf '%f\n' | LC_ALL=C sort > "$dir/kernel-names.txt.tmp"
  mv "$dir/kernel-names.txt.tmp" "$dir/kernel-names.txt"
fi

if [[ ! -d $dir/empty ]]; then
  mkdir "$dir/empty"
fi

# Small trees: the top, directories d1.. each with files f1.., counting the
# top as an entry (10 = 1 + 3 x (1 + 2); 100 = 1 + 11 x (1 + 8)).
small() {
  local name=$1 dirs=$2 files=$3 d f
  [[ -d $dir/$name ]] && return 0
  rm -rf "$dir/$name.tmp"
  mkdir "$dir/$name.tmp"
  for d in $(seq 1 "$dirs"); do
    mkdir "$dir/$name.tmp/d$d"
    for f in $(seq 1 "$files"); do
      : > "$dir/$name.tmp/d$d/f$f"
    done
  done
  mv "$dir/$name.tmp" "$dir/$name"
}
small small10 3 2
small small100 11 8

if [[ ! -d $dir/exec300 ]]; then
  say "making exec300"
  rm -rf "$dir/exec300.tmp"
  mkdir "$dir/exec300.tmp"
  for i in $(seq -w 1 299); do
    : > "$dir/exec300.tmp/file$i.txt"
  done
  mv "$dir/exec300.tmp" "$dir/exec300"
fi

# Synthetic trees: gentree.pl DIR WIDTH DEPTH FILES MINLEN MAXLEN LINKPCT SEED
synth() {
  local name=$1 depth=$2
  if [[ ! -d $dir/$name ]]; then
    say "making $name"
    perl "$here/gentree.pl" "$dir/$name" 8 "$depth" 10 8 24 10 1
  fi
}
synth synth-s 3
synth synth-m 4
synth synth-l 5

say "trees are in $dir"
