// threaded_walk.h: the walk of the thread suites (walk_threads_test.cpp,
// walk_tables_test.cpp) in the test process: every kind, names from a to m
// selected, directories named skip... excluded, at a given thread count.
#pragma once

#include <string>

#include "sarn.h"
#include "walk_tree.h"

inline void set_up_walk(int threads, int threads_io) {
  reset_options();
  recurse = 1;
  compile_patterns(SARN_ARGS{"[a-m].*", nullptr, "skip.*", "fdbcFlo", "dpne", 0});
  set_type_flags("fdbcFlo");
  walk_threads = threads;
  walk_threads_io = threads_io;
}

// The table and messages of the walk of `top`, the thread counts then set
// back to one.
inline WALKED walk(const std::string &top, int threads, int threads_io) {
  set_up_walk(threads, threads_io);
  WALKED w = walk_filespecs({top});
  discard_patterns();
  walk_threads = walk_threads_io = 1;
  return w;
}
