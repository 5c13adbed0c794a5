// match_table.h: how the walks store a match in the table (match_table.cpp)
// without building its whole path: a directory part stored once, then each
// entry as that part's number and its own name. What the rest of the front
// end reads of the table is in sarn.h.
#ifndef SARN_MATCH_TABLE_H
#define SARN_MATCH_TABLE_H

#include <cstddef>
#include <cstdint>

// Stores a directory part of `len` bytes in the match table and returns its
// number; std::bad_alloc when it cannot be had.
std::uint32_t table_add_dir(const char *dir, std::size_t len);
// Appends the entry directory part `dir_number` + `name`; std::bad_alloc
// when it cannot be had, fatal "too many matching files".
void table_add(std::uint32_t dir_number, const char *name);

#endif
