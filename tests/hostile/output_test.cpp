// Hostile standard output: a device that refuses every write (/dev/full)
// and a closed standard output. The listing cannot be written, so the run
// must not end as if it had been: one message, status 1, whether the
// failure comes at the final flush (a small listing) or in the middle of the
// walk (a listing larger than the output buffer). With standard output
// closed, the first directory the walk opens takes descriptor 1, which no
// write can go to either.
#include <gtest/gtest.h>

#include <string>

#include "hostile.h"

namespace {

using clitest::TempDir;
using clitest::sarn_msg;

TEST(HostileOutput, WritesThatFail) {
  TempDir t;
  t.dir("small");
  t.file("small/a");
  t.dir("big");
  for (int i = 0; i < 20000; ++i)  // about 200 KB of listing
    t.file("big/" + std::to_string(i));
  const std::string full = sarn_msg("can't write standard output: No space left on device");
  const std::string closed = sarn_msg("can't write standard output: Bad file descriptor");
  const struct {
    const char *what;
    const char *tree;
    const char *stdout_path;
    std::string err;
  } cases[] = {
      {"a small listing to a full device", "small", "/dev/full", full},
      {"a large listing to a full device", "big", "/dev/full", full},
      {"a small listing to a closed output", "small", "", closed},
      {"a large listing to a closed output", "big", "", closed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const clitest::RunResult r = hostile::run_with_stdout({"-r", c.tree}, t.path(), c.stdout_path);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Nothing is written to standard output with -c, so nothing can fail there.
  const clitest::RunResult r = hostile::run_with_stdout({"-r", "-c", "true", "small"}, t.path(), "/dev/full");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
