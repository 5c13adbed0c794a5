// A tree changed in the middle of the walk. Each case stops sarn at one
// system call of the walk (hostile.cpp: traced_run) and changes the tree
// exactly there:
//   - a directory removed after its stat, before its listing is opened;
//   - a directory made unreadable after its stat, before it is opened;
//   - a symbolic link removed after its directory was read, before the walk
//     follows it (a link's kind is never known from the listing alone, so
//     the walk must examine it);
//   - a directory removed (with its content) right after it was opened: the
//     listing of a removed directory ends at once;
//   - a directory stripped of every permission right after it was opened:
//     the open listing still reads, but the directory below it can no
//     longer be examined.
// The fixture d holds the changed entry "target" between two that are not
// touched ("keep" with a file, and the file "z"), so each case also shows
// that the walk goes on with its siblings. The tests run sarn as nobody when
// they run as root, so that permissions are enforced.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "hostile.h"

namespace {

using clitest::TempDir;
using clitest::sarn_msg;
using hostile::CALL;
using hostile::WHEN;

enum class TARGET { DIR, LINK };

struct CASE {
  const char *what;
  TARGET target;  // d/target: a directory holding the directory "inner", or a link to z
  hostile::TRIGGER trigger;
  void (*change)(const TempDir &t);
  std::string target_lines;  // what sarn lists for d/target
  std::string err;
};

void remove_dir(const TempDir &t) {
  if (rmdir((t / "d/target/inner").c_str()) != 0 || rmdir((t / "d/target").c_str()) != 0)
    throw std::runtime_error("could not remove d/target");
}
void lock_dir(const TempDir &t) { t.chmod("d/target", 0); }
void remove_link(const TempDir &t) {
  if (unlink((t / "d/target").c_str()) != 0)
    throw std::runtime_error("could not remove d/target");
}

TEST(HostileTree, ChangedDuringTheWalk) {
  if (!hostile::traced_run_supported())
    GTEST_SKIP() << "traced_run needs x86-64 Linux and the right to trace a child (ptrace)";
  const CASE cases[] = {
      {"removed between its stat and its listing", TARGET::DIR, {CALL::OPEN, "d/target", WHEN::ENTRY},
       remove_dir, "d/target\n", sarn_msg("can't open d/target: not found")},
      {"made unreadable between its stat and its listing", TARGET::DIR,
       {CALL::OPEN, "d/target", WHEN::ENTRY}, lock_dir, "d/target\n",
       sarn_msg("can't open d/target: access denied")},
      {"a link removed after its directory was read", TARGET::LINK, {CALL::LIST, "d", WHEN::EXIT},
       remove_link, "", sarn_msg("can't stat d/target")},
      {"removed while its listing is open", TARGET::DIR, {CALL::OPEN, "d/target", WHEN::EXIT}, remove_dir,
       "d/target\n", ""},
      {"made unreadable while its listing is open", TARGET::DIR, {CALL::OPEN, "d/target", WHEN::EXIT},
       lock_dir, "d/target\n", sarn_msg("can't stat d/target/inner")},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    t.dir("d");
    t.dir("d/keep");
    t.file("d/keep/x");
    t.file("d/z");
    if (c.target == TARGET::DIR) {
      t.dir("d/target");
      t.dir("d/target/inner");
    } else {
      t.symlink("z", "d/target");
    }
    t.give_to_nobody();
    std::string out = "d\n";
    for (const std::string &n : clitest::readdir_names(t / "d")) {
      if (n == "keep")
        out += "d/keep\nd/keep/x\n";
      else if (n == "z")
        out += "d/z\n";
      else
        out += c.target_lines;
    }
    const hostile::TRACED_RESULT r =
        hostile::traced_run({"-r", "d"}, t.path(), c.trigger, [&] { c.change(t); });
    ASSERT_TRUE(r.triggered) << "sarn never made the call the change waits for";
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, out);
    EXPECT_EQ(r.run.err, c.err);
  }
}

}  // namespace
