// Descriptors a parent left open: the walk's descriptor probe counts the
// descriptors that are open, not only the lowest free one. The child runs
// sarn from bash with a limit of 64 descriptors and every one from 4 to 59
// held open (/dev/null), so 3, 60, 61, 62 and 63 are free: four listings at
// once, where the lowest free descriptor (3) alone would promise sixty. The
// walk must give the answer it gives without pressure, at 1, 2, 16 and 64
// threads, on a tree deep and wide enough that listings kept open for the
// children's opens and the threads' own listings would want more than four,
// with the chain of 50 directory links that one path cannot cross.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "sarn_cli.h"

namespace {

using namespace clitest;

void nested(const TempDir &d, const std::string &at, int depth) {
  if (depth == 0)
    return;
  for (int i = 0; i < 4; ++i) {
    const std::string sub = at + "/s" + std::to_string(i);
    d.dir(sub);
    d.file(sub + "/f" + std::to_string(i) + ".c");
    nested(d, sub, depth - 1);
  }
}

TEST(HeldDescriptors, OpenDescriptorsAboveAFreeOneAreNotCountedAsFree) {
  TempDir d("pressure-");
  d.dir("t");
  nested(d, "t", 5);  // 1,364 directories, 5 deep
  d.dir("t/c");
  for (int i = 0; i <= 50; ++i)
    d.dir("t/c/D" + std::to_string(i));
  for (int i = 0; i < 50; ++i)
    d.symlink("../D" + std::to_string(i + 1), "t/c/D" + std::to_string(i) + "/n");
  const std::vector<std::string> args = {"-r", "-N", "*", "t"};
  RunOptions plain;
  plain.cwd = d.path();
  plain.env.push_back("SARN_THREADS=1");
  const RunResult want = run_program(sarn_binary, args, plain);
  ASSERT_EQ(want.status, 0);
  ASSERT_EQ(want.err, "");
  ASSERT_GT(split_lines(want.out).size(), 2700u);
  const std::string script =
      "for ((fd = 4; fd < 60; fd++)); do eval \"exec $fd</dev/null\" || exit 120; done; exec \"$0\" \"$@\"";
  for (const char *threads : {"1", "2", "16", "64"}) {
    SCOPED_TRACE(std::string("SARN_THREADS=") + threads);
    RunOptions o;
    o.cwd = d.path();
    o.env.push_back(std::string("SARN_THREADS=") + threads);
    o.rlimits.push_back(RLimit{RLIMIT_NOFILE, 64, 64});
    std::vector<std::string> held = {"-c", script, sarn_binary};
    held.insert(held.end(), args.begin(), args.end());
    const RunResult got = run_program("/bin/bash", held, o);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(first_difference(got.err, want.err), "");
    EXPECT_EQ(first_difference(got.out, want.out), "");
  }
}

}  // namespace
