#!/usr/bin/perl
# gentree.pl: makes a synthetic directory tree for the walk's scaling curves.
#
#   gentree.pl DIR WIDTH DEPTH FILES MINLEN MAXLEN LINKPCT SEED
#
# DIR gets WIDTH subdirectories, each of them WIDTH more, down to DEPTH levels
# below DIR; every directory (DIR included) holds FILES further entries, whose
# basenames are MINLEN to MAXLEN characters long (a random stem of [a-z0-9_],
# a unique number and an extension from a fixed list). Of those entries,
# LINKPCT percent are symbolic links instead of regular files: nine in ten
# point at a regular file of the same directory, one in ten at a leaf
# directory elsewhere in the tree. Leaf directories hold no directory links,
# so following links (find -L, sarn) never meets a cycle. The random numbers
# come from perl's seeded generator (drand48), so the same arguments make the
# same tree on every machine.
#
# Entries: D = WIDTH + WIDTH^2 + ... + WIDTH^DEPTH directories below DIR, and
# (D + 1) * FILES other entries; e.g. 8 4 10 gives 4,680 directories and
# 46,810 files and links.
#
# The tree is built in DIR.tmp and renamed to DIR at the end, so an
# interrupted run leaves no half tree under the final name.
use strict;
use warnings;
use File::Path qw(make_path remove_tree);

die "usage: gentree.pl DIR WIDTH DEPTH FILES MINLEN MAXLEN LINKPCT SEED\n" unless @ARGV == 8;
my ($dir, $width, $depth, $files, $minlen, $maxlen, $linkpct, $seed) = @ARGV;
die "gentree.pl: $dir exists\n" if -e $dir;
die "gentree.pl: MINLEN must be at least 8 and MAXLEN at least MINLEN\n"
  if $minlen < 8 || $maxlen < $minlen;
srand($seed);

my $tmp = "$dir.tmp";
remove_tree($tmp) if -e $tmp;
make_path($tmp) or die "gentree.pl: can't make $tmp: $!\n";

my @alphabet = ('a' .. 'z', '0' .. '9', '_');
my @exts = ('.c', '.h', '.o', '.txt', '.S', '.rs', '.md', '');

# Pass 1: the directories, breadth first, as paths relative to the root.
my @dirs = ('');
my @leaves;
my @level = ('');
for my $d (1 .. $depth) {
  my @next;
  for my $parent (@level) {
    for my $i (1 .. $width) {
      my $p = ($parent eq '' ? '' : "$parent/") . sprintf('d%02d_%s', $i, stem(3));
      make_path("$tmp/$p") or die "gentree.pl: can't make $tmp/$p: $!\n";
      push @next, $p;
    }
  }
  push @dirs, @next;
  @level = @next;
}
@leaves = @level;
@leaves = () if $depth == 0;

# The path of `to` as seen from the directory `from`, both relative to the
# tree's root: the common leading components dropped, ".." for each one left
# of `from` ("a/b/c" from "a/x" is "../b/c").
sub relative_path {
  my ($to, $from) = @_;
  my @to = split m{/}, $to;
  my @from = split m{/}, $from;
  while (@to && @from && $to[0] eq $from[0]) {
    shift @to;
    shift @from;
  }
  return join('/', ('..') x @from, @to);
}

# Pass 2: the files and links of every directory.
my $serial = 0;
for my $p (@dirs) {
  my $abs = $p eq '' ? $tmp : "$tmp/$p";
  my @regular;
  my $is_leaf = $depth > 0 && scalar(split m{/}, $p) == $depth;
  for my $i (1 .. $files) {
    my $name = name();
    my $path = "$abs/$name";
    if (@regular && rand(100) < $linkpct) {
      if (@leaves && !$is_leaf && rand(10) < 1) {
        my $target = $leaves[int(rand(@leaves))];
        my $rel = relative_path($target, $p);
        symlink($rel, $path) or die "gentree.pl: can't link $path: $!\n";
      } else {
        symlink($regular[int(rand(@regular))], $path) or die "gentree.pl: can't link $path: $!\n";
      }
    } else {
      open(my $fh, '>', $path) or die "gentree.pl: can't make $path: $!\n";
      close($fh);
      push @regular, $name;
    }
  }
}

rename($tmp, $dir) or die "gentree.pl: can't rename $tmp to $dir: $!\n";

sub stem {
  my ($n) = @_;
  return join('', map { $alphabet[int(rand(@alphabet))] } 1 .. $n);
}

# A unique basename of MINLEN to MAXLEN characters: stem, serial, extension.
sub name {
  my $ext = $exts[int(rand(@exts))];
  my $num = '_' . $serial++;
  my $len = $minlen + int(rand($maxlen - $minlen + 1));
  my $room = $len - length($num) - length($ext);
  $room = 1 if $room < 1;
  return stem($room) . $num . $ext;
}
