// flavour.h: the build-time differences between the two flavours of the
// front end, all derived from the one compile definition SARN_NONUNIX.
//
//   UNIX flavour (SARN_NONUNIX=0): the program sarn, case-sensitive by
//   default, "/" ends a directory part, block devices, FIFOs and sockets are
//   known kinds, no drive prefix.
//   non-UNIX flavour (SARN_NONUNIX=1): sarn-dos and sarn-os2, case-insensitive
//   by default, "\" ends a directory part, filespecs have "/" turned into "\"
//   before the walk, a drive prefix "X:" is split off for output, and the
//   capacities are those of the 16-bit DOS build.
//
// Every flavour difference of the front end reads one of these constants
// (mostly through `if constexpr`); no function exists twice.
#ifndef SARN_FLAVOUR_H
#define SARN_FLAVOUR_H

#include <cstddef>

#ifndef SARN_NONUNIX
#error "SARN_NONUNIX must be defined to 0 (UNIX flavour) or 1 (non-UNIX flavour)"
#endif

constexpr bool SARN_IS_NONUNIX = SARN_NONUNIX != 0;

// Path buffer, terminator included: the filespec copy, a child path, each
// part of a split path, the formatted text and a Tessel line. A path that
// fits holds at most SARN_PATH_SIZE - 1 characters.
constexpr std::size_t SARN_PATH_SIZE = SARN_IS_NONUNIX ? 500 : 2000;

// Characters a glob translation may hold (its buffer has one more byte).
constexpr std::size_t SARN_GLOB_MAX = SARN_IS_NONUNIX ? 250 : 1000;

// Entries of the match table.
constexpr int SARN_MATCH_TABLE_MAX = SARN_IS_NONUNIX ? 16000 : 100000;

// Characters the quoted name of a Tessel line may hold (its buffer has one
// more byte).
constexpr std::size_t SARN_TESSEL_QUOTE_BUDGET = SARN_IS_NONUNIX ? 500 : 2000;

// Characters an expanded -c command may hold, in both flavours.
constexpr std::size_t SARN_COMMAND_MAX = 1000;

// The separator that ends a directory part and that the walk adds between a
// directory and a child name.
constexpr char SARN_SEPARATOR = SARN_IS_NONUNIX ? '\\' : '/';

// Default of insensitive_fn.
constexpr int SARN_DEFAULT_INSENSITIVE = SARN_IS_NONUNIX ? 1 : 0;

// The usage text, line by line; the first line's "%s" is progname.
inline constexpr const char *SARN_USAGE_UNIX[] = {
    "usage: %s [-n ere|-N glob] [-x ere|-X glob] [-y ere|-Y glob] [-r]",
    "          [-j|-J] [-t types] [-s] [-o output] [-c command] [-q] [--] {filespec}",
    "flags: -n ere      list pathnames whose basenames match ere",
    "       -N glob     list pathnames whose basenames match UNIX style glob",
    "       -x ere      exclude files whose basenames match ere",
    "       -X glob     exclude files whose basenames match UNIX style glob",
    "       -y ere      exclude directories whose basenames match ere",
    "       -Y glob     exclude directories whose basenames match UNIX style glob",
    "       -r          recursive directory search",
    "       -j -J       case insensitive pathname match, or sensitive",
    "                   (default: sensitive on UNIX)",
    "       -t types    letters indicating types of filesystem entry to list",
    "                   f    files",
    "                   d    directories",
    "                   b    block devices",
    "                   c    character devices",
    "                   F    FIFOs",
    "                   s    sockets",
    "                   o    other",
    "       -s          sort matches",
    "       -o output   letters controlling the output format",
    "                   p    include path",
    "                   n,f  include filename",
    "                   e,x  include extension",
    "                   l    force to lower case",
    "                   u    force to upper case",
    "                   /    force to forward slashes",
    "                   \\    force to backward slashes",
    "                   v,V  output in Tessel format",
    "       -c command  execute command rather than display match",
    "       -q          don't show some error messages",
    "       filespec    filespec(s)",
};

inline constexpr const char *SARN_USAGE_NONUNIX[] = {
    "usage: %s [-n ere|-N glob] [-x ere|-X glob] [-y ere|-Y glob] [-r]",
    "          [-j|-J] [-t types] [-s] [-o output] [-c command] [-q] [--] {filespec}",
    "flags: -n ere      list pathnames whose basenames match ere",
    "       -N glob     list pathnames whose basenames match UNIX style glob",
    "       -x ere      exclude files whose basenames match ere",
    "       -X glob     exclude files whose basenames match UNIX style glob",
    "       -y ere      exclude directories whose basenames match ere",
    "       -Y glob     exclude directories whose basenames match UNIX style glob",
    "       -r          recursive directory search",
    "       -j -J       case insensitive pathname match, or sensitive",
    "                   (default: insensitive on non-UNIX)",
    "       -t types    letters indicating types of filesystem entry to list",
    "                   f    files",
    "                   d    directories",
    "                   c    character devices",
    "                   o    other",
    "       -s          sort matches",
    "       -o output   letters controlling the output format",
    "                   d    include drive",
    "                   p    include path",
    "                   n,f  include filename",
    "                   e,x  include extension",
    "                   l    force to lower case",
    "                   u    force to upper case",
    "                   /    force to forward slashes",
    "                   \\    force to backward slashes",
    "                   v,V  output in Tessel format",
    "       -c command  execute command rather than display match",
    "       -q          don't show some error messages",
    "       filespec    filespec(s)",
};

static_assert(sizeof SARN_USAGE_UNIX / sizeof SARN_USAGE_UNIX[0] == 32);
static_assert(sizeof SARN_USAGE_NONUNIX / sizeof SARN_USAGE_NONUNIX[0] == 30);

#endif
