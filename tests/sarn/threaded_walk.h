// threaded_walk.h: the walk of the thread suites (walk_threads_test.cpp,
// walk_descriptor_tables_test.cpp) in the test process: every kind, names
// from a to m selected, directories named skip... excluded, at a given
// thread count; the seams' stand-ins and the tree they share.
#pragma once

#include <string>

#include "sarn.h"
#include "temp_dir.h"
#include "walk_tree.h"
#include "walk_plan.h"
#include "walk_pool.h"

// The run record of the thread suites' walk (-r, a to m, skip... excluded,
// every kind the default lists), and the thread counts set.
inline SARN_RUN set_up_walk(int threads, int threads_io) {
  SARN_RUN run;
  run.recurse = 1;
  set_patterns(run, "[a-m].*", nullptr, "skip.*");
  walk_threads = threads;
  walk_threads_io = threads_io;
  return run;
}

// The table and messages of the walk of `top`, the thread counts then set
// back to one.
inline WALKED walk(const std::string &top, int threads, int threads_io) {
  const SARN_RUN run = set_up_walk(threads, threads_io);
  WALKED w = walk_filespecs(run, {top});
  walk_threads = walk_threads_io = 1;
  return w;
}

// Stand-ins for the seams walk_waits and walk_blocks_read: the waits a
// test's open hook counts for the calling thread, and no blocks read.
inline thread_local long waits_here = 0;
inline long counted_waits() { return waits_here; }
inline long no_blocks() { return 0; }

// `dirs` directories below top, each with a file, a file two levels down,
// a directory skip... (excluded) holding a file, and a dangling link ("can't
// stat", in its place): matches, messages and exclusions at every level.
inline void mixed_tree(const testsupport::TempDir &t, int dirs) {
  t.dir("top");
  for (int i = 0; i < dirs; ++i) {
    const std::string d = "top/" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
    t.mkdirs(d + "/inner/deeper");
    t.file(d + "/file" + std::to_string(i));
    t.file(d + "/inner/deeper/leaf");
    t.dir(d + "/skip" + std::to_string(i));
    t.file(d + "/skip" + std::to_string(i) + "/never");
    t.symlink("nowhere", d + "/dangling");
  }
}
