// dirt.h: directory traversal, one listing at a time.
//
//   int err;
//   DIRT *d = dirt_open("src", &err);        // null, with err set, on failure
//   for (const char *name; (name = dirt_next(d)) != nullptr;)
//     ...;                                   // name is valid until the next call
//   dirt_close(d);
//
// Contract every back end keeps:
//  1. After a null dirt_open, err holds a code from 1 to 6.
//  2. Names come in the platform's order, unsorted and unfiltered; "." and
//     ".." are included wherever the platform lists them.
//  3. A returned name stays valid until the next dirt_next or dirt_close on
//     the same handle.
//  4. Any number of handles may be open at once, each with its own position.
//  5. A name is a bare entry name; the caller builds the entry's path.
// A failure while reading ends the listing like its end. The module prints
// nothing and keeps no state outside its handles.
#ifndef SARN_DIRT_H
#define SARN_DIRT_H

struct DIRT;

constexpr int DIRT_ERR_OK = 0;
constexpr int DIRT_ERR_GENERAL = 1;    // "general error"
constexpr int DIRT_ERR_MEMORY = 2;     // "out of memory"
constexpr int DIRT_ERR_NOT_FOUND = 3;  // "not found"
constexpr int DIRT_ERR_NOT_DIR = 4;    // "not a directory"
constexpr int DIRT_ERR_ACCESS = 5;     // "access denied"
constexpr int DIRT_ERR_RESOURCE = 6;   // "out of resource"

DIRT *dirt_open(const char *path, int *err);
const char *dirt_next(DIRT *handle);
void dirt_close(DIRT *handle);
const char *dirt_error(int code);

#endif
