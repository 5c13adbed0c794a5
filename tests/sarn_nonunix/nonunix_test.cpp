// The non-UNIX flavour of the front end (SARN_NONUNIX=1): what differs from
// the UNIX flavour, and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sarn.h"
#include "walk_tree.h"
#include "usage_texts.h"

namespace {

// Pins down drive letters, backslash separators, quoting, option defaults and size limits of the
// non-UNIX front end. The plain tests call the path, quoting and option functions directly. The
// walk tests use a fixture that maps a temporary tree as drive D, run a filespec through the
// walker and compare the sorted match table. Options, compiled patterns and the match table are
// global state, so tests that change them reset them, or leave that to the fixture's TearDown.
TEST(NonUnixSplitPath, DriveThenLastBackslashThenLastDot) {
  const struct {
    const char *path, *drive, *dir, *name, *ext;
  } cases[] = {
      {"d:x.h", "D:", "", "x", ".h"},
      {"D:\\SRC\\X.H", "D:", "\\SRC\\", "X", ".H"},
      {"z:", "Z:", "", "", ""},
      {"\\dir.d\\file", "", "\\dir.d\\", "file", ""},
      {"a/b.c", "", "", "a/b", ".c"},  // "/" is no separator here
      {"1:x", "", "", "1:x", ""},      // only a letter makes a drive
      {"\xe4:x", "", "", "\xe4:x", ""},
      {"ab:c", "", "", "ab:c", ""},
  };
  for (const auto &c : cases) {
    // Three bytes hold a drive letter, the colon and the terminator. The letter comes back in
    // upper case, so "z:" gives "Z:", and the dot in "\dir.d\file" starts no extension because it
    // lies before the last backslash.
    char drive[3], dir[64], name[64], ext[64];
    splitpath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

TEST(NonUnixFormatPath, DriveLetterIsAPartOfItsOwn) {
  const struct {
    const char *path, *letters, *text;
  } cases[] = {
      {"d:x.h", "dpne", "D:x.h"},
      {"d:x.h", "dpneu", "D:X.H"},
      {"d:x.h", "pne", "x.h"},
      {"D:\\SRC\\X.H", "d", "D:"},
      {"D:\\SRC\\X.H", "dpne/", "D:/SRC/X.H"},
      {"D:\\SRC\\X.H", "dpnel", "d:\\src\\x.h"},
  };
  for (const auto &c : cases) {
    SARN_RUN run;
    set_output_flags(run, c.letters);
    char text[SARN_PATH_SIZE];
    format_path(run, c.path, text);
    EXPECT_STREQ(text, c.text) << c.path << " -o " << c.letters;
  }
  SARN_RUN run;
  set_output_flags(run, "dpnev");
  char text[SARN_PATH_SIZE];
  char path[] = "D:\\SRC\\X.H";
  format_path(run, path, text);
  ASSERT_EQ(make_tessel_line(text, sizeof text, false), TESSEL_OK);
  EXPECT_STREQ(text, "/*...vD\\58\\\\47\\SRC\\47\\X\\46\\H:0:*/");
}

TEST(NonUnixQuote, DoubleQuotesOrNothing) {
  std::string quoted;
  ASSERT_TRUE(quote_for_command("C:\\MY DIR\\IT'S.TXT", quoted));
  EXPECT_EQ(quoted, "\"C:\\MY DIR\\IT'S.TXT\"");
  // A double quote inside the text has no quoted form, so the call returns false; the apostrophe
  // above passes through unchanged.
  EXPECT_FALSE(quote_for_command("A\"B", quoted));
}

TEST(NonUnixProcessMatches, UnquotableTextIsReportedAndSkipped) {
  SARN_RUN run;
  clear_filenames();
  for (const char *p : {"A", "B\"C", "D"})
    add_filename(p);
  run.command = "exit 0";  // no "#": nothing to quote, every entry runs
  testing::internal::CaptureStderr();
  process_matches(run);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  run.command = "true #";
  testing::internal::CaptureStderr();
  process_matches(run);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sarn: can't quote B\"C for the command processor\n");
  run.quiet = 1;
  testing::internal::CaptureStderr();
  process_matches(run);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  clear_filenames();
}

TEST(NonUnixOptions, DefaultsAndLetters) {
  SARN_RUN run;
  EXPECT_EQ(run.insensitive_fn, 1);
  EXPECT_EQ(run.o_drive, 1);  // the default letters dpne: d is a part here
  set_output_flags(run, "pne");
  EXPECT_EQ(run.o_drive, 0);
  set_output_flags(run, "d");
  EXPECT_EQ(run.o_drive, 1);
}

TEST(NonUnixOptionsDeathTest, UsageTextHasThirtyLines) {
  const std::string &expected = nonunix_usage;
  // Checks the expected text itself first, so that the comparison below cannot pass against a text
  // of the wrong length.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 30);
  EXPECT_EXIT(usage(), ::testing::ExitedWithCode(1), ::testing::Eq(expected));
}

TEST(NonUnixOptionsDeathTest, GlobCapacityIs250) {
  std::string fits(125, '*'), over(126, '*');
  char prog[] = "sarn", opt[] = "-N";
  char *argv_fit[] = {prog, opt, fits.data(), nullptr};
  EXPECT_EQ(parse_options(3, argv_fit).name_text->size(), 250u);
  char *argv_over[] = {prog, opt, over.data(), nullptr};
  EXPECT_EXIT(parse_options(3, argv_over), ::testing::ExitedWithCode(1),
              ::testing::Eq(std::string("sarn: UNIX glob too long\n")));
}

// A tree of its own (tests/support/walk_tree.h), mapped as drive D for the
// platform layer.
class NonUnixWalk : public WalkTreeTest {
protected:
  NonUnixWalk() : WalkTreeTest("sarn_nonunix_") {}
  void SetUp() override {
    // The base constructor has already made the tree, so root is valid here.
    ASSERT_EQ(setenv("SARN_DRIVE_D", root.c_str(), 1), 0);
    WalkTreeTest::SetUp();
  }
  void TearDown() override {
    WalkTreeTest::TearDown();
    unsetenv("SARN_DRIVE_D");
  }
  // The table of a walk, sorted.
  std::vector<std::string> walk(const std::string &filespec, std::string *err = nullptr) {
    // The table comes in the order the walk filled it, which can follow directory order; sorting
    // makes the comparisons repeatable.
    std::vector<std::string> got = walk_table(filespec, err);
    std::sort(got.begin(), got.end());
    return got;
  }
};

using Paths = std::vector<std::string>;

TEST_F(NonUnixWalk, SlashesBecomeBackslashesAndBasenamesFollowThem) {
  ASSERT_EQ(mkdir((root + "/SRC").c_str(), 0755), 0);
  std::ofstream(root + "/SRC/X.H") << "x";
  std::ofstream(root + "/X.H") << "x";
  ASSERT_EQ(mkfifo((root + "/SRC/PIPE").c_str(), 0644), 0);
  EXPECT_EQ(walk("D:/SRC/X.H"), (Paths{"D:\\SRC\\X.H"}));
  run.recurse = 1;
  EXPECT_EQ(walk("D:/SRC"), (Paths{"D:\\SRC", "D:\\SRC\\PIPE", "D:\\SRC\\X.H"}));
  EXPECT_EQ(walk("D:/SRC/"), (Paths{"D:\\SRC\\", "D:\\SRC\\PIPE", "D:\\SRC\\X.H"}));
  // Case-insensitive by default; without a backslash the drive prefix is part
  // of the basename.
  set_patterns(run, "x\\.h", nullptr, nullptr);
  EXPECT_EQ(walk("D:\\SRC"), (Paths{"D:\\SRC\\X.H"}));
  EXPECT_EQ(walk("D:X.H"), Paths{});
  set_patterns(run, "d:x\\.h", nullptr, nullptr);
  EXPECT_EQ(walk("D:X.H"), (Paths{"D:X.H"}));
  set_patterns(run, nullptr, nullptr, nullptr);
  // Only f, d, c and o name kinds: a FIFO is "other".
  set_type_flags(run, "F");
  EXPECT_EQ(walk("D:\\SRC"), Paths{});
  set_type_flags(run, "o");
  EXPECT_EQ(walk("D:\\SRC"), (Paths{"D:\\SRC\\PIPE"}));
}

TEST_F(NonUnixWalk, PathsOfFiveHundredBytesDoNotFit) {
  std::string err;
  const std::string fits = "D:\\" + std::string(SARN_PATH_SIZE - 4, 'x');
  EXPECT_EQ(walk(fits, &err), Paths{});
  EXPECT_EQ(err, "sarn: can't stat " + fits + "\n");
  EXPECT_EQ(walk(fits + "x", &err), Paths{});
  EXPECT_EQ(err, "sarn: path too long: " + fits + "x\n");
  // A child path of 499 characters fits, one of 500 does not.
  const std::string sub(240, 's');
  ASSERT_EQ(mkdir((root + "/D").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/D/" + sub).c_str(), 0755), 0);
  const std::string parent = "D:\\D\\" + sub + "\\";
  const std::string name_fits(SARN_PATH_SIZE - 1 - parent.size(), 'n');
  std::ofstream(root + "/D/" + sub + "/" + name_fits) << "x";
  std::ofstream(root + "/D/" + sub + "/" + name_fits + "m") << "x";
  run.recurse = 1;
  EXPECT_EQ(walk("D:\\D", &err), (Paths{"D:\\D", parent.substr(0, parent.size() - 1), parent + name_fits}));
  EXPECT_EQ(err, "sarn: path too long: " + parent + name_fits + "m\n");
}

}  // namespace
