#!/usr/bin/env bash
# pressure_tree.sh: makes the tree of long messages, where the walk's events
# ahead of the output weigh most.
#
#   bench/pressure_tree.sh DIR [DIRS [LINKS [PATH_BYTES]]]
#
# DIR gets a chain of directories with names of about 250 bytes, down to a
# path of PATH_BYTES bytes below DIR (default 1,500), and there DIRS
# directories (default 400) of LINKS dangling symbolic links each (default
# 300; 120,000 links in all). A walk that follows links (sarn always does)
# gets one error per link, each naming a path of about PATH_BYTES + 20 bytes:
# about 190 MB of messages from a tree of 200 KB. The tree is built under
# DIR.tmp and renamed to DIR when complete, and left alone when DIR exists,
# so the script can be rerun; it prints DIR's path. Needs python3.
set -euo pipefail

[[ $# -ge 1 && $# -le 4 ]] || { echo "usage: pressure_tree.sh DIR [DIRS [LINKS [PATH_BYTES]]]" >&2; exit 2; }
dir=$1 dirs=${2:-400} links=${3:-300} bytes=${4:-1500}
if [[ -d $dir ]]; then
  realpath "$dir"
  exit 0
fi
rm -rf "$dir.tmp"
python3 - "$dir.tmp" "$dirs" "$links" "$bytes" << 'EOF'
import os, sys
top, dirs, links, want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
os.makedirs(top)
# The chain below top: components of at most 250 bytes (NAME_MAX is 255),
# relative to top, whose joined length is `want`.
rel, i = '', 0
while len(rel) < want:
    room = want - len(rel) - (1 if rel else 0)
    name = ('p%d_' % i).ljust(min(250, max(room, 4)), 'x')
    rel = rel + '/' + name if rel else name
    i += 1
fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
for part in rel.split('/'):
    os.mkdir(part, dir_fd=fd)
    nfd = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = nfd
for d in range(dirs):
    name = 'd%03d' % d
    os.mkdir(name, dir_fd=fd)
    dfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    for l in range(links):
        os.symlink('nowhere-%d' % l, 'l%03d' % l, dir_fd=dfd)
    os.close(dfd)
os.close(fd)
EOF
mv "$dir.tmp" "$dir"
realpath "$dir"
