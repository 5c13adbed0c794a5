// Listings whose reading fails part way, as on a failing disk or a network
// or FUSE mount (hostile.cpp: run_with_failing_listings, which fails the
// getdents64 calls of sarn's threads on chosen directories): each such
// directory is reported once as "can't read PATH: general error" (or the
// reason of its errno) where its listing ended, the entries it gave before
// the failure are listed with their subtrees, every other entry is listed,
// and the status is 0; -q leaves the messages out. The same output, messages
// and status at 1, 2, 16 and 64 threads and with SARN_THREADS unset, on a
// tree large enough for the workers to start (more than 16 directories), so
// that the failing listings are read by workers too. The expected walk is
// built from readdir's order.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "hostile.h"
#include "listing_fault.h"

namespace {

using clitest::TempDir;
using clitest::sarn_msg;
using hostile::FAILING_LISTING;

// What sarn -r (with -q when `quiet`) prints and reports for the tree at
// `path` when the listings `failing` fail as described (EIO is "general
// error", ENOMEM "out of memory").
void expected_walk(const TempDir &t, const std::string &path, const std::vector<FAILING_LISTING> &failing,
                   bool quiet, hostile::LISTING &l) {
  l.out += path + "\n";
  struct stat st;
  if (lstat((t / path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  std::vector<std::string> names = clitest::readdir_names(t / path);
  const FAILING_LISTING *fails = nullptr;
  for (const FAILING_LISTING &f : failing)
    if (f.dir == path)
      fails = &f;
  if (fails != nullptr && names.size() > static_cast<std::size_t>(fails->names))
    names.resize(static_cast<std::size_t>(fails->names));
  for (const std::string &n : names)
    expected_walk(t, path + "/" + n, failing, quiet, l);
  if (fails != nullptr && !quiet)
    l.err += sarn_msg("can't read " + path + ": " + (fails->error == ENOMEM ? "out of memory" : "general error"));
}

TEST(HostileTree, ListingsThatFailWhileRead) {
  if (!hostile::failing_listings_supported())
    GTEST_SKIP() << "needs x86-64 Linux 6.9 or later with seccomp's user notification and pidfd_getfd";
  TempDir t;
  testsupport::small_dirs(t, 30);  // 61 directories
  const std::vector<FAILING_LISTING> failing = {
      {"top/d03", 0, EIO},     // at once
      {"top/d21", 2, EIO},     // after two names
      {"top/d27/g", 0, EIO},   // below, at once
      {"top/d29", 1, ENOMEM},  // a worker's run given back: the emitter's reading answers
  };
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {"-r", "top"};
    if (quiet)
      args.insert(args.begin(), "-q");
    hostile::LISTING want;
    expected_walk(t, "top", failing, quiet, want);
    for (const char *threads : {"1", "2", "16", "64", ""}) {
      SCOPED_TRACE(std::string(quiet ? "-q, " : "") + (*threads ? "SARN_THREADS=" : "SARN_THREADS unset") +
                   threads);
      const std::string setting = *threads ? std::string("SARN_THREADS=") + threads : "SARN_THREADS";
      int failed = 0;
      const clitest::RunResult r = hostile::run_with_failing_listings(args, t.path(), failing, {setting}, &failed);
      EXPECT_GE(failed, 4) << "not every listing was made to fail";
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, want.out);
      EXPECT_EQ(r.err, want.err);
    }
  }
}

}  // namespace
