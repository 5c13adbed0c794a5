// walk_internal.h: what walk.cpp (the match table, the filespecs, the walk
// by path of the non-UNIX flavour) and walk_unix.cpp (the UNIX walk below a
// filespec, in one thread or several) share.
#ifndef SARN_WALK_INTERNAL_H
#define SARN_WALK_INTERNAL_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "ere.h"

// Stores a directory part of `len` bytes in the match table and returns its
// number; fatal "out of memory".
std::uint32_t table_add_dir(const char *dir, std::size_t len);
// Appends the entry directory part `dir_number` + `name`; fatal "out of
// memory" / "too many matching files".
void table_add(std::uint32_t dir_number, const char *name);
// Whether entries of the kind (S_IFMT bits) are listed, by the type letters.
bool kind_wanted(mode_t type);

// Compiles, for one thread of the walk, handles of its own from the texts the
// three patterns were compiled from (null where there is none). False, with
// nothing left allocated, when that fails (only for want of memory).
bool compile_pattern_copies(ERE **fnmatch, ERE **exclude, ERE **exclude_dir);
void discard_pattern_copies(ERE *fnmatch, ERE *exclude, ERE *exclude_dir);

// Descends the UNIX filespec directory `path`, whose status is `st`.
void walk_descend_unix(const char *path, const struct stat &st);

#endif
