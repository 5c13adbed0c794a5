// usage_texts.h: the usage texts the programs must print, written out here
// independently of the program's own tables, for every test that checks them.
#ifndef SARN_TESTS_USAGE_TEXTS_H
#define SARN_TESTS_USAGE_TEXTS_H

#include <string>

// The usage text of the UNIX program, 32 lines.
inline const std::string unix_usage =
    "usage: sarn [-n ere|-N glob] [-x ere|-X glob] [-y ere|-Y glob] [-r]\n"
    "          [-j|-J] [-t types] [-s] [-o output] [-c command] [-q] [--] {filespec}\n"
    "flags: -n ere      list pathnames whose basenames match ere\n"
    "       -N glob     list pathnames whose basenames match UNIX style glob\n"
    "       -x ere      exclude files whose basenames match ere\n"
    "       -X glob     exclude files whose basenames match UNIX style glob\n"
    "       -y ere      exclude directories whose basenames match ere\n"
    "       -Y glob     exclude directories whose basenames match UNIX style glob\n"
    "       -r          recursive directory search\n"
    "       -j -J       case insensitive pathname match, or sensitive\n"
    "                   (default: sensitive on UNIX)\n"
    "       -t types    letters indicating types of filesystem entry to list\n"
    "                   f    files\n"
    "                   d    directories\n"
    "                   b    block devices\n"
    "                   c    character devices\n"
    "                   F    FIFOs\n"
    "                   s    sockets\n"
    "                   o    other\n"
    "       -s          sort matches\n"
    "       -o output   letters controlling the output format\n"
    "                   p    include path\n"
    "                   n,f  include filename\n"
    "                   e,x  include extension\n"
    "                   l    force to lower case\n"
    "                   u    force to upper case\n"
    "                   /    force to forward slashes\n"
    "                   \\    force to backward slashes\n"
    "                   v,V  output in Tessel format\n"
    "       -c command  execute command rather than display match\n"
    "       -q          don't show some error messages\n"
    "       filespec    filespec(s)\n";

// The usage text of the DOS and OS/2 programs, 30 lines: the UNIX text with
// "insensitive" as the default, only the f, d, c and o types, and the d letter.
inline const std::string nonunix_usage =
    "usage: sarn [-n ere|-N glob] [-x ere|-X glob] [-y ere|-Y glob] [-r]\n"
    "          [-j|-J] [-t types] [-s] [-o output] [-c command] [-q] [--] {filespec}\n"
    "flags: -n ere      list pathnames whose basenames match ere\n"
    "       -N glob     list pathnames whose basenames match UNIX style glob\n"
    "       -x ere      exclude files whose basenames match ere\n"
    "       -X glob     exclude files whose basenames match UNIX style glob\n"
    "       -y ere      exclude directories whose basenames match ere\n"
    "       -Y glob     exclude directories whose basenames match UNIX style glob\n"
    "       -r          recursive directory search\n"
    "       -j -J       case insensitive pathname match, or sensitive\n"
    "                   (default: insensitive on non-UNIX)\n"
    "       -t types    letters indicating types of filesystem entry to list\n"
    "                   f    files\n"
    "                   d    directories\n"
    "                   c    character devices\n"
    "                   o    other\n"
    "       -s          sort matches\n"
    "       -o output   letters controlling the output format\n"
    "                   d    include drive\n"
    "                   p    include path\n"
    "                   n,f  include filename\n"
    "                   e,x  include extension\n"
    "                   l    force to lower case\n"
    "                   u    force to upper case\n"
    "                   /    force to forward slashes\n"
    "                   \\    force to backward slashes\n"
    "                   v,V  output in Tessel format\n"
    "       -c command  execute command rather than display match\n"
    "       -q          don't show some error messages\n"
    "       filespec    filespec(s)\n";

#endif
