// Command-line tests of sarn-dos and sarn-os2: the non-UNIX flavour of the
// front end (drive prefixes, backslashes, case-insensitive matching, its
// usage text, its type letters, its -c quoting, its capacities) and the
// DOS and OS/2 back ends under -r, on this machine's files through the
// platform layer. Every test maps drive D (and where needed E, F) onto a
// directory of its fixture; drive C is mapped onto "/".
//
// Cases common to both programs run once per program (parameterised); the
// limits that differ -- the 16-bit machine of sarn-dos, the 78-character DOS
// and 256-character OS/2 directory paths -- are tested per program.
#include <algorithm>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "usage_texts.h"

using namespace clitest;

namespace {

struct Program {
  const char *label;
  const char *path;
  bool dos;
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.label; }

const Program DOS{"dos", SARN_DOS_BINARY, true};
const Program OS2{"os2", SARN_OS2_BINARY, false};

// One command-line case: arguments, and the exact streams and status.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// A fixture directory whose subdirectories d, e and f are drives D, E, F.
class DriveFixture : public ::testing::Test {
 protected:
  void SetUp() override { t_.mkdirs("d"); }

  // Runs program p in the fixture, with the drives mapped.
  RunResult run(const Program &p, const std::vector<std::string> &args) const {
    RunOptions o = in_dir(t_.path());
    o.env = {"SARN_DRIVE_C=/", "SARN_DRIVE_D=" + t_ / "d", "SARN_DRIVE_E=" + t_ / "e",
             "SARN_DRIVE_F=" + t_ / "f"};
    return run_program(p.path, args, o);
  }

  void check(const Program &p, const std::vector<Case> &cases) const {
    for (const Case &c : cases) {
      std::string trace = std::string(p.label) + ":";
      for (const std::string &a : c.args) trace += " [" + a.substr(0, 60) + "]";
      SCOPED_TRACE(trace);
      const RunResult r = run(p, c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
    }
  }

  TempDir t_;
};

// The cases that hold for both programs.
class NonUnixCli : public DriveFixture, public ::testing::WithParamInterface<Program> {
 protected:
  RunResult run(const std::vector<std::string> &args) const { return DriveFixture::run(GetParam(), args); }
  void check(const std::vector<Case> &cases) const { DriveFixture::check(GetParam(), cases); }
};


TEST_P(NonUnixCli, UsageText) {
  const std::string &usage = nonunix_usage;
  ASSERT_EQ(std::count(usage.begin(), usage.end(), '\n'), 30);
  check({
      {{}, "", usage, 1},
      {{"-k", "D:"}, "", usage, 1},
      {{"-t"}, "", usage, 1},
  });
}

// Drive prefixes and separators: what the basename is, how "/" in a
// filespec is turned into "\", and how the output letters treat the drive.
TEST_P(NonUnixCli, DrivesSeparatorsAndOutputLetters) {
  t_.file("d/X.H");
  t_.file("d/x.h");
  t_.mkdirs("d/SRC");
  t_.file("d/SRC/X.H");
  t_.fifo("d/PIPE");
  check({
      // "D:X.H" has no backslash: its basename keeps the drive.
      {{"-n", "d:x\\.h", "D:X.H"}, "D:X.H\n", "", 0},
      {{"-n", "x\\.h", "D:X.H"}, "", "", 0},
      {{"-n", "x\\.h", "D:\\SRC\\X.H"}, "D:\\SRC\\X.H\n", "", 0},
      {{"-n", "x\\.h", "D:/SRC/X.H"}, "D:\\SRC\\X.H\n", "", 0},
      {{"d:x.h"}, "D:x.h\n", "", 0},
      {{"-o", "dpneu", "d:x.h"}, "D:X.H\n", "", 0},
      {{"-o", "pne", "d:x.h"}, "x.h\n", "", 0},
      {{"-o", "pne", "D:\\SRC\\X.H"}, "\\SRC\\X.H\n", "", 0},
      {{"-o", "dp", "d:/SRC/X.H"}, "D:\\SRC\\\n", "", 0},
      {{"-o", "dpne/", "D:\\SRC\\X.H"}, "D:/SRC/X.H\n", "", 0},
      {{"-o", "dpnev", "D:\\SRC\\X.H"}, "/*...vD\\58\\\\47\\SRC\\47\\X\\46\\H:0:*/\n", "", 0},
      {{"Q:\\X.H", "D:\\NONE"}, "", "sarn: can't stat Q:\\X.H\nsarn: can't stat D:\\NONE\n", 0},
      {{"-q", "Q:\\X.H"}, "", "", 0},
      // Only f, d, c and o name kinds: a FIFO is "other"; F means nothing.
      {{"-t", "o", "D:\\PIPE"}, "D:\\PIPE\n", "", 0},
      {{"-t", "fdcbFs", "D:\\PIPE"}, "", "", 0},
      {{"-t", "c", "\\dev\\null", "D:\\X.H"}, "\\dev\\null\n", "", 0},
  });
}

TEST_P(NonUnixCli, CaseInsensitiveByDefault) {
  t_.mkdirs("d/CASE");
  for (const char *n : {"ABC.TXT", "abc.txt", "aBc.TxT", "abc.txt.bak"}) t_.file(std::string("d/CASE/") + n);
  const std::string all = "D:\\CASE\\ABC.TXT\nD:\\CASE\\aBc.TxT\nD:\\CASE\\abc.txt\n";
  check({
      {{"-r", "-s", "-n", "abc\\.txt", "D:\\CASE"}, all, "", 0},
      {{"-r", "-s", "-n", "ABC\\.TXT", "D:\\CASE"}, all, "", 0},
      {{"-r", "-s", "-N", "A*.txt", "D:\\CASE"}, all, "", 0},
      {{"-r", "-s", "-J", "-n", "abc\\.txt", "D:\\CASE"}, "D:\\CASE\\abc.txt\n", "", 0},
      {{"-r", "-s", "-J", "-j", "-n", "abc\\.txt", "D:\\CASE"}, all, "", 0},
      {{"-r", "-s", "-x", "ABC.*", "D:\\CASE"}, "D:\\CASE\n", "", 0},
  });
}

// -r through the back end: children joined with "\" (none doubled after a
// trailing separator), hidden entries listed, "." and ".." skipped, an
// empty drive root listed without complaint.
TEST_P(NonUnixCli, RecursionJoinsWithBackslashes) {
  t_.mkdirs("d/T/SUB/EMPTY");
  t_.file("d/T/A.C");
  t_.file("d/T/.HID");
  t_.file("d/T/SUB/B.C");
  t_.mkdirs("e/DIR");
  t_.file("e/F1");
  t_.file("e/DIR/F2");
  t_.mkdirs("f");
  t_.mkdirs("rel/b");
  t_.file("rel/a");
  t_.file("rel/b/c");
  const std::string tree =
      "D:\\T\nD:\\T\\.HID\nD:\\T\\A.C\nD:\\T\\SUB\nD:\\T\\SUB\\B.C\nD:\\T\\SUB\\EMPTY\n";
  check({
      {{"-r", "D:\\T"}, tree, "", 0},  // pre-order, in the layer's (name) order
      {{"-r", "-s", "d:/T"}, tree, "", 0},  // stored as d:\T, the drive upper-cased in output
      {{"-r", "-s", "D:\\T\\"},
       "D:\\T\\\nD:\\T\\.HID\nD:\\T\\A.C\nD:\\T\\SUB\nD:\\T\\SUB\\B.C\nD:\\T\\SUB\\EMPTY\n", "", 0},
      {{"-r", "-s", "-t", "f", "E:"}, "E:\\DIR\\F2\nE:\\F1\n", "", 0},
      {{"-r", "-s", "-t", "f", "E:\\"}, "E:\\DIR\\F2\nE:\\F1\n", "", 0},
      {{"-r", "-s", "-t", "f", "rel"}, "rel\\a\nrel\\b\\c\n", "", 0},
      {{"-r", "F:"}, "F:\n", "", 0},
      {{"-r", "-t", "f", "D:\\T\\A.C"}, "D:\\T\\A.C\n", "", 0},
      {{"-r", "-s", "-y", "sub", "D:\\T"}, "D:\\T\nD:\\T\\.HID\nD:\\T\\A.C\n", "", 0},
  });
}

// -c: the formatted text in double quotes; one that holds a double quote
// cannot be quoted and is skipped with a message.
TEST_P(NonUnixCli, CommandQuoting) {
  t_.mkdirs("d/Q");
  t_.file("d/Q/MY FILE.TXT");
  t_.file("d/Q/PLAIN.C");
  t_.file("d/Q/A\"B");
  const std::string printf_each = "printf '[%s]\\n' #";
  check({
      {{"-c", printf_each, "D:\\Q\\MY FILE.TXT", "d:/Q/PLAIN.C"},
       "[D:\\Q\\MY FILE.TXT]\n[D:\\Q\\PLAIN.C]\n", "", 0},
      // Inside apostrophes the shell keeps the quotes: the exact substitution.
      {{"-c", "printf '%s\\n' '#'", "D:\\Q\\PLAIN.C"}, "\"D:\\Q\\PLAIN.C\"\n", "", 0},
      {{"-o", "pne", "-c", "printf '%s|%s\\n' '#' #", "D:\\Q\\MY FILE.TXT"},
       "\"\\Q\\MY FILE.TXT\"|\\Q\\MY FILE.TXT\n", "", 0},
      {{"-r", "-s", "-t", "f", "-c", printf_each, "D:\\Q"},
       "[D:\\Q\\MY FILE.TXT]\n[D:\\Q\\PLAIN.C]\n",
       "sarn: can't quote D:\\Q\\A\"B for the command processor\n", 0},
      {{"-q", "-r", "-s", "-t", "f", "-c", printf_each, "D:\\Q"},
       "[D:\\Q\\MY FILE.TXT]\n[D:\\Q\\PLAIN.C]\n", "", 0},
  });
}

// The match table holds 16000 entries in the non-UNIX flavour.
TEST_P(NonUnixCli, MatchTableCapacity) {
  t_.file("d/X.H");
  std::vector<std::string> args(16000, "D:X.H");
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) out += "D:X.H\n";
  const RunResult full = run(args);
  EXPECT_EQ(full.out, out);
  EXPECT_EQ(full.err, "");
  EXPECT_EQ(full.status, 0);
  args.push_back("D:X.H");
  const RunResult over = run(args);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err, "sarn: too many matching files\n");
  EXPECT_EQ(over.status, 1);
}

// Paths of 500 bytes with the terminator; globs of 250 characters.
TEST_P(NonUnixCli, PathAndGlobCapacities) {
  const std::string p499 = "D:\\" + std::string(496, 'p');
  const std::string p500 = p499 + "q";
  check({
      {{p499}, "", "sarn: can't stat " + p499 + "\n", 0},
      {{p500, "D:\\"}, "D:\\\n", "sarn: path too long: " + p500 + "\n", 0},
      {{"-N", std::string(251, 'g'), "D:\\"}, "", "sarn: UNIX glob too long\n", 1},
      {{"-N", std::string(126, '*'), "D:\\"}, "", "sarn: UNIX glob too long\n", 1},
  });
}

INSTANTIATE_TEST_SUITE_P(Programs, NonUnixCli, ::testing::Values(DOS, OS2),
                         [](const ::testing::TestParamInfo<Program> &i) { return i.param.label; });

// The limits that differ between the programs.
using NonUnixLimits = DriveFixture;

// The 16-bit machine of sarn-dos (200 states, 600 edges) holds a{99} but not
// a{100}; the machine of sarn-os2 holds a{249}.
TEST_F(NonUnixLimits, MachineCapacity) {
  t_.file("d/X.H");
  const std::string too_complex = "sarn: bad match filename extended regular expression (too complex)\n";
  check(DOS, {
            {{"-n", "a{99}", "D:X.H"}, "", "", 0},
            {{"-n", "a{100}", "D:X.H"}, "", too_complex, 1},
        });
  check(OS2, {
            {{"-n", "a{100}", "D:X.H"}, "", "", 0},
            {{"-n", "a{249}", "D:X.H"}, "", "", 0},
            {{"-N", std::string(250, 'g'), "D:\\"}, "", "", 0},
        });
}

// DOS opens directory paths of up to 78 characters, OS/2 of up to 256; a
// longer one is "not found" (the directory itself is still listed).
TEST_F(NonUnixLimits, DirectoryPathLengths) {
  const std::string a75(75, 'a'), b76(76, 'b');
  t_.mkdirs("d/" + a75 + "/S");
  t_.file("d/" + a75 + "/S/F");
  t_.mkdirs("d/" + b76);
  const std::string p78 = "D:\\" + a75, p79 = "D:\\" + b76;
  ASSERT_EQ(p78.size(), 78u);
  ASSERT_EQ(p79.size(), 79u);
  check(DOS, {
            {{"-r", p78}, p78 + "\n" + p78 + "\\S\n", "sarn: can't open " + p78 + "\\S: not found\n", 0},
            {{"-r", p79}, p79 + "\n", "sarn: can't open " + p79 + ": not found\n", 0},
            {{"-q", "-r", p79}, p79 + "\n", "", 0},
        });
  check(OS2, {{{"-r", p78}, p78 + "\n" + p78 + "\\S\n" + p78 + "\\S\\F\n", "", 0}});

  const std::string a200(200, 'a'), b52(52, 'b'), c53(53, 'c');
  t_.mkdirs("d/" + a200 + "/" + b52 + "/S");
  t_.mkdirs("d/" + a200 + "/" + c53);
  const std::string p256 = "D:\\" + a200 + "\\" + b52, p257 = "D:\\" + a200 + "\\" + c53;
  ASSERT_EQ(p256.size(), 256u);
  ASSERT_EQ(p257.size(), 257u);
  check(OS2, {
            {{"-r", p256}, p256 + "\n" + p256 + "\\S\n", "sarn: can't open " + p256 + "\\S: not found\n", 0},
            {{"-r", p257}, p257 + "\n", "sarn: can't open " + p257 + ": not found\n", 0},
        });
  check(DOS, {{{"-r", p256}, p256 + "\n", "sarn: can't open " + p256 + ": not found\n", 0}});
}

}  // namespace
