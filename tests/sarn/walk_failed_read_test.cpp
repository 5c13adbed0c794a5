// A listing whose reading fails part way, in the walk of the test process
// (the hook of tests/support/fail_read.h, which this program links with the
// linker's --wrap of getdents64): the walk keeps the entries read before
// the failure and their subtrees, reports "can't read PATH: REASON" where
// the listing ended, and goes on with the rest of the tree; -q leaves the
// message out. The same at 1, 2, 16 and 64 threads with the workers started
// at once, for a failure at once and after two names, at the top of the
// tree and below it; with ENOMEM a worker gives its job back and the
// emitter's own reading gives the answer. The walk expected is built from
// readdir's order. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fail_read.h"
#include "listing_fault.h"
#include "sarn.h"
#include "temp_dir.h"
#include "threaded_walk.h"
#include "walk_plan.h"

namespace {

using testsupport::TempDir;

struct FAULT {
  std::string dir;  // the directory whose listing fails
  int names;        // after this many names
  std::string reason;
};

// What the walk of `path` gives when the listing of f.dir delivers only its
// first f.names names: the paths in pre-order (but `path` itself, which the
// pattern does not list, at the top) and the message where that listing
// ends, after the subtrees of the names it gave.
void expected_walk(const std::string &path, const FAULT &f, bool top, bool quiet, WALKED &w) {
  if (!top)
    w.table.push_back(path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  std::vector<std::string> names = testsupport::readdir_names(path);
  const bool fails = path == f.dir;
  if (fails && names.size() > static_cast<std::size_t>(f.names))
    names.resize(static_cast<std::size_t>(f.names));
  for (const std::string &n : names)
    expected_walk(path + "/" + n, f, false, quiet, w);
  if (fails && !quiet)
    w.messages += "sarn: can't read " + path + ": " + f.reason + "\n";
}

TEST(WalkFailedRead, EntriesBeforeTheFailureAreKeptAndTheDirectoryNamed) {
  TempDir t("sarn_failed_read_");
  // Every name below top is listed by the thread suites' pattern [a-m].*
  // (threaded_walk.h); top itself is not.
  testsupport::small_dirs(t, 24);
  const std::string top = t.path("top");
  struct CASE {
    std::string dir;
    int names;
    int error;
    std::string reason;
  } cases[] = {
      {"top/d07", 0, EIO, "general error"},
      {"top/d07", 2, EIO, "general error"},
      {"top", 5, EIO, "general error"},
      {"top/d15/g", 0, EACCES, "access denied"},
      {"top/d20", 2, ENOMEM, "out of memory"},
  };
  walk_start_after = 0;
  for (const CASE &c : cases) {
    const FAULT f{t.path(c.dir), c.names, c.reason};
    for (const int q : {0, 1}) {
      for (const int threads : {1, 2, 16, 64}) {
        SCOPED_TRACE(c.dir + " after " + std::to_string(c.names) + " names, " + c.reason + ", " +
                     std::to_string(threads) + " threads" + (q ? ", -q" : ""));
        testsupport::fail_read_arm(f.dir, c.names, c.error);
        SARN_RUN run = set_up_walk(threads, threads);
        run.quiet = q;
        WALKED want;
        expected_walk(top, f, true, q != 0, want);
        const WALKED got = walk_filespecs(run, {top});
        const int failures = testsupport::fail_read_failures();
        testsupport::fail_read_disarm();
        EXPECT_GT(failures, 0) << "the listing never failed";
        EXPECT_EQ(got.table, want.table);
        EXPECT_EQ(got.messages, want.messages);
      }
    }
  }
  walk_start_after = 16;
  walk_threads = walk_threads_io = 1;
}

}  // namespace
