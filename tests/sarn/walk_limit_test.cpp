// The match table's limit met inside a directory's listing: a job records
// no more matches than the table can still take, and one more, which ends
// the run. With the table filled to three entries below its capacity before
// the walk (as earlier filespecs would), the walk of directories that mix
// files, links to a file and dangling links gives exactly what the walk by
// the rules gives (the messages of the entries before the fourth match, then
// "too many matching files", status 1) at 1, 2, 16 and 64 threads, and no
// job examines its entries past its fourth match: each link costs a status
// call, so the status calls the walk made stay within those of the entries
// before each directory's fourth match. Built from readdir's order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sarn.h"
#include "temp_dir.h"
#include "threaded_walk.h"
#include "walk_plan.h"

namespace {

using testsupport::TempDir;

constexpr int ROOM = 4;  // the table's room after the filling, and one more

// `dir` holds the files a0 .. a9, the links c0 .. c9 to the file x at the
// top of the fixture (`up` leads there; listed: a status call gives their
// kind) and the dangling links b0 .. b9 ("can't stat").
void mixed_dir(const TempDir &t, const std::string &dir, const std::string &up) {
  t.dir(dir);
  for (int i = 0; i < 10; ++i) {
    t.file(dir + "/a" + std::to_string(i));
    t.symlink(up + "x", dir + "/c" + std::to_string(i));
    t.symlink("nowhere", dir + "/b" + std::to_string(i));
  }
}

// What the walk of `dirs` (children of one top, in its readdir order, which
// the walk reaches) writes once the table has room for ROOM - 1 entries,
// and the most status calls it may make for them: one per link before each
// directory's ROOM-th match, one for each directory's own status, one for
// the filespec.
struct LIMITED {
  std::string messages;
  long status_calls = 1;
};
LIMITED expected_limit(const std::vector<std::string> &dirs) {
  LIMITED l;
  int matches = 0;  // in the table, beyond its filling, in the walk's order
  bool ended = false;
  for (const std::string &d : dirs) {
    int here = 0;
    ++l.status_calls;
    for (const std::string &n : testsupport::readdir_names(d)) {
      if (n[0] != 'a')
        ++l.status_calls;
      if (n[0] == 'b' && !ended) {
        l.messages += "sarn: can't stat " + d + "/" + n + "\n";
      } else if (n[0] != 'b') {
        if (!ended && ++matches == ROOM) {
          l.messages += "sarn: too many matching files\n";
          ended = true;
        }
        if (++here == ROOM)
          break;
      }
    }
  }
  return l;
}

long status_call_bound = 0;
void report_status_calls() {
  if (walk_status_calls.load() > status_call_bound)
    std::fprintf(stderr, "%ld status calls, more than %ld\n", walk_status_calls.load(), status_call_bound);
}

TEST(WalkLimitDeathTest, ARunRecordsNoMatchPastTheTablesRoom) {
  TempDir t("sarn_limit_");
  t.file("x");
  t.dir("top");
  // One directory (the emitter's own run) and six (workers run ahead of the
  // emitter, with the room they see).
  for (const int n_dirs : {1, 6}) {
    std::vector<std::string> dirs;
    const std::string top = t.path(n_dirs == 1 ? "one" : "top");
    if (n_dirs == 1) {
      mixed_dir(t, "one", "../");
      dirs.push_back(top);
    } else {
      for (int i = 0; i < n_dirs; ++i)
        mixed_dir(t, "top/s" + std::to_string(i), "../../");
      for (const std::string &n : testsupport::readdir_names(top))
        dirs.push_back(top + "/" + n);
    }
    const LIMITED want = expected_limit(dirs);
    ASSERT_NE(want.messages.find("too many"), std::string::npos);
    for (const int threads : {1, 2, 16, 64}) {
      SCOPED_TRACE(std::to_string(n_dirs) + " directories, " + std::to_string(threads) + " threads");
      EXPECT_EXIT(
          {
            SARN_RUN run;
            run.recurse = 1;
            set_type_flags(run, "f");
            walk_threads = walk_threads_io = threads;
            walk_start_after = 0;
            clear_filenames();
            for (int i = 0; i < SARN_MATCH_TABLE_MAX - (ROOM - 1); ++i)
              add_filename("p");
            status_call_bound = want.status_calls;
            walk_status_calls.store(0);
            std::atexit(report_status_calls);
            walk_filespec(run, top.c_str());
            walk_finish();
            std::exit(0);
          },
          ::testing::ExitedWithCode(1), "^" + want.messages + "$");
    }
  }
}

}  // namespace
