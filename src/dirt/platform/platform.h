// platform.h: the file-status call of the DOS and OS/2 builds.
//
// On a real DOS or OS/2 system this is the C library's stat. On this machine
// the platform layer serves it from the real file system: a path written with
// backslashes (and an optional drive prefix "X:") is mapped onto a path of
// this machine first (drives.cpp says how), then passed to stat.
#ifndef SARN_PLATFORM_H
#define SARN_PLATFORM_H

#include <sys/stat.h>

// As stat(2), following symbolic links: 0 with *st filled, or -1.
int platform_stat(const char *path, struct stat *st);

#endif
