// The output stage (src/sarn/output.cpp): splitting and joining paths, the
// output letters, the string operations, the sort, command quoting and
// expansion with its budget, and what process_matches prints or runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sarn.h"
#include "temp_dir.h"

namespace {

// One row of the splitting table. Dir, name and ext written one after the other give the path
// again, which the joining check below relies on.
struct SplitCase {
  const char *path, *dir, *name, *ext;
};

// Each row is checked both ways: the parts must match the table, and joining them must give the
// original path back. For "archive.tar.gz" that means "archive.tar" and ".gz", since the dot stays
// with the extension.
TEST(SplitPath, LastSeparatorThenLastDot) {
  const SplitCase cases[] = {
      {"src/main.c", "src/", "main", ".c"},
      {"dir.d/file", "dir.d/", "file", ""},  // a dot in the directory part never counts
      {".profile", "", "", ".profile"},
      {"archive.tar.gz", "", "archive.tar", ".gz"},
      {"file.", "", "file", "."},
      {"a/b/c.txt", "a/b/", "c", ".txt"},
      {"a/b/", "a/b/", "", ""},
      {"/", "/", "", ""},
      {"", "", "", ""},
      {"x\\y.z", "", "x\\y", ".z"},  // "\" separates nothing on UNIX
      {"d:x.h", "", "d:x", ".h"},    // nor is there a drive
  };
  for (const SplitCase &c : cases) {
    // No part is longer than its path, so 64 bytes are enough for these rows; a longer path added
    // to the table needs larger buffers.
    char dir[64], name[64], ext[64];
    splitpath(c.path, dir, name, ext);
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
    char joined[64];
    makepath(joined, sizeof joined, dir, name, ext);
    EXPECT_STREQ(joined, c.path);
  }
}

// Formats one path under a record that differs from a fresh one only in its output letters. The
// return makes a string of the local buffer, so callers may keep the result.
std::string formatted(const char *path, const char *letters) {
  SARN_RUN run;
  set_output_flags(run, letters);
  char text[SARN_PATH_SIZE];
  format_path(run, path, text);
  return text;
}

TEST(FormatPath, OutputLettersSelectPartsCaseAndSlashes) {
  const struct {
    const char *path, *letters, *text;
  } cases[] = {
      {"a/b/c.txt", "dpne", "a/b/c.txt"},
      {"a/b/c.txt", "p", "a/b/"},
      {"c.txt", "p", ""},
      {"a/b/c.txt", "n", "c"},
      {"a/b/c.txt", "fx", "c.txt"},
      {".profile", "n", ""},
      {".profile", "e", ".profile"},
      {"a/b/c.txt", "l", ""},  // no part selected: an empty line
      {"Dir/MiXed.TXT", "pnelu", "dir/mixed.txt"},  // l wins over u
      {"Dir/MiXed.TXT", "pneu", "DIR/MIXED.TXT"},
      {"a\\b/c", "pne/\\", "a/b/c"},  // / wins over \ (on UNIX "a\b" is in the name)
      {"a\\b/c", "pne\\", "a\\b\\c"},
      {"\xc9t\xe9/\xc9.E", "pnel", "\xc9t\xe9/\xc9.e"},  // bytes 128-255 keep their case
  };
  for (const auto &c : cases)
    EXPECT_EQ(formatted(c.path, c.letters), c.text) << c.path << " -o " << c.letters;
}

TEST(StringOps, OnlyAsciiLettersAndSlashesChange) {
  // The characters "@", "[", "`" and "{" are the ASCII neighbours of A, Z, a and z, so a range
  // that is off by one shows up. The bytes c0 and e0 differ by 32, as a letter's two cases do, and
  // must still be left alone.
  char s[] = "AbZ@[`{\xc0\xe0/\\09";
  tolower_str(s);
  EXPECT_STREQ(s, "abz@[`{\xc0\xe0/\\09");
  toupper_str(s);
  EXPECT_STREQ(s, "ABZ@[`{\xc0\xe0/\\09");
  // The operations work in place, each on the result of the one before. Here both slashes become
  // "/", which is why the next step is expected to give two backslashes.
  forward_slash(s);
  EXPECT_STREQ(s, "ABZ@[`{\xc0\xe0//09");
  backward_slash(s);
  EXPECT_STREQ(s, "ABZ@[`{\xc0\xe0\\\\09");
}

TEST(SortMatches, AscendingByUnsignedBytes) {
  // The match table is shared by the whole test process, so it is emptied before use and again at
  // the end.
  clear_filenames();
  // As a signed char, e9 would be negative and sort first; as an unsigned byte it is 233 and sorts
  // last. Both copies of "a" must survive, and a prefix such as "A" comes before "A/z".
  for (const char *p : {"b", "a", "\xe9", "B", "a", "ab", "A/z", "A"})
    add_filename(p);
  sort_matches();
  std::vector<std::string> got = match_paths();
  EXPECT_EQ(got, (std::vector<std::string>{"A", "A/z", "B", "a", "a", "ab", "b", "\xe9"}));
  clear_filenames();
}

// What `sh -c 'printf %s <quoted>'` receives as its one argument.
std::string through_shell(const std::string &quoted) {
  // The shell's printf reuses its format for every further argument, so text that fell apart into
  // two words would print two bracket pairs, as in "[a][b]". An empty word still prints "[]".
  const std::string cmd = "printf '[%s]' " + quoted;
  FILE *p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  pclose(p);
  return out;
}

TEST(QuoteForCommand, ThePosixShellReceivesOneLiteralWord) {
  const struct {
    const char *text, *quoted;
  } cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a b\tc", "'a b\tc'"},
      {"$HOME `id` $(id) \\n \"q\" ; | & * ? ~ # !", "'$HOME `id` $(id) \\n \"q\" ; | & * ? ~ # !'"},
      {"line\nbreak", "'line\nbreak'"},
      {"-rf", "'-rf'"},
      {"\x80\xff", "'\x80\xff'"},
  };
  // The exact spelling and the shell's reading of it are checked separately. In "it's" the quoting
  // closes before the apostrophe, adds an escaped one and opens again: 'it'\''s'.
  for (const auto &c : cases) {
    std::string quoted;
    ASSERT_TRUE(quote_for_command(c.text, quoted)) << c.text;
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(through_shell(quoted), std::string("[") + c.text + "]") << c.text;
  }
}

std::string expanded(const std::string &templ, const std::string &quoted, bool *ok) {
  // Room for the longest command, its terminator and eight guard bytes.
  char out[SARN_COMMAND_MAX + 1 + 8];
  std::fill(std::begin(out), std::end(out), '@');
  *ok = expand_command(templ.c_str(), quoted.c_str(), out);
  // Index SARN_COMMAND_MAX may hold the terminator, so the guard bytes start one later. They are
  // checked whether or not the expansion succeeded.
  for (std::size_t i = SARN_COMMAND_MAX + 1; i < sizeof out; ++i)
    EXPECT_EQ(out[i], '@') << "written past the command buffer";
  // A refused expansion also returns an empty string, so only ok tells it from an empty template.
  return *ok ? std::string(out) : std::string();
}

TEST(ExpandCommand, EveryHashIsReplacedWithinTheBudget) {
  bool ok = false;
  EXPECT_EQ(expanded("echo # and #", "'x'", &ok), "echo 'x' and 'x'");
  EXPECT_TRUE(ok);
  EXPECT_EQ(expanded("true", "'x'", &ok), "true");  // no "#": the same command each time
  EXPECT_EQ(expanded("", "'x'", &ok), "");
  EXPECT_TRUE(ok);

  // The rows come in pairs on either side of the limit of 1000 characters, with text before the
  // "#", after it, or not at all. Two of them count twice: 500 + 500 fits, 501 + 501 does not.
  const struct {
    std::string templ, quoted;
    bool fits;
  } edges[] = {
      {std::string(1000, 'a'), "", true},
      {std::string(1001, 'a'), "", false},
      {std::string(998, 'a') + "#", "''", true},  // the quotes count: 998 + 2
      {std::string(999, 'a') + "#", "''", false},
      {"#" + std::string(998, 'a'), "''", true},
      {"#" + std::string(999, 'a'), "''", false},
      {"#", std::string(1000, 'q'), true},
      {"#", std::string(1001, 'q'), false},
      {"##", std::string(500, 'q'), true},
      {"##", std::string(501, 'q'), false},
  };
  for (const auto &e : edges) {
    const std::string got = expanded(e.templ, e.quoted, &ok);
    EXPECT_EQ(ok, e.fits) << e.templ.size() << " + " << e.quoted.size();
    if (e.fits) {
      EXPECT_EQ(got.size(), 1000u);
    }
  }
}

// A match table of the given paths, for process_matches.
void fill_table(const std::vector<std::string> &paths) {
  clear_filenames();
  for (const auto &p : paths)
    add_filename(p.c_str());
}

TEST(ProcessMatches, PrintsOneFormattedLinePerEntryInTableOrder) {
  SARN_RUN run;
  // The paths are out of order and one is repeated, so any sorting or merging at this stage would
  // change the output.
  fill_table({"b/x.c", "a/y.h", "b/x.c", ".rc"});
  set_output_flags(run, "ne");
  testing::internal::CaptureStdout();
  process_matches(run);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x.c\ny.h\nx.c\n.rc\n");
  clear_filenames();
}

// A file that cannot be opened reads as an empty string, so a command that never ran shows up as a
// mismatch in the caller.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ProcessMatches, CommandsReceiveTheQuotedTextAndPrintNothing) {
  const testsupport::TempDir dir{"sarn_output_"};
  const std::string log = dir / "log";
  SARN_RUN run;
  fill_table({"it's here.txt", "two  blanks", "$(false)"});
  // The "#" marks stand without quotes because the replacement brings its own. Appending with ">>"
  // lets the three commands share one log, and "$(false)" would come out empty if the shell
  // expanded it.
  const std::string templ = "printf '<%s|%s>\\n' # # >> " + log;
  run.command = templ.c_str();
  testing::internal::CaptureStdout();
  process_matches(run);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(log),
            "<it's here.txt|it's here.txt>\n<two  blanks|two  blanks>\n<$(false)|$(false)>\n");
  clear_filenames();
}

TEST(ProcessMatchesDeathTest, CommandTooLongStopsBeforeThatEntry) {
  const testsupport::TempDir dir{"sarn_output_"};
  const std::string log = dir / "log";
  // The third entry's quoted text makes its command 1001 characters long.
  const std::string templ = "echo # >> " + log;
  // The "#" gives way to the name and two quotes: with a template of t characters, (t - 1) + (1000
  // - t) + 2 = 1001. The template must stay under 1000 characters, or the unsigned subtraction
  // wraps.
  const std::string long_name(1000 - templ.size(), 'z');
  EXPECT_EXIT(
      {
        SARN_RUN run;
        fill_table({"first", "second", long_name, "fourth"});
        run.command = templ.c_str();
        process_matches(run);
      },
      ::testing::ExitedWithCode(1), ::testing::Eq(std::string("sarn: command too long\n")));
  // The commands ran in the death test's child process, so the log file is what carries their
  // effect back. The fourth entry is missing because the run ended at the third.
  EXPECT_EQ(read_file(log), "first\nsecond\n");
}

TEST(ProcessMatchesDeathTest, FatalErrorKeepsWhatWasPrintedBefore) {
  // Plain lines of the first entries reach standard output before the
  // Tessel quoting of a later one fails.
  const testsupport::TempDir dir{"sarn_output_"};
  const std::string out = dir / "out";
  // 1001 blanks need 2002 quoted characters: over the 2000 budget.
  const std::string blanks(SARN_TESSEL_QUOTE_BUDGET / 2 + 1, ' ');
  // Standard output is redirected inside the child only. Exit code 3 keeps a failed redirection
  // apart from the expected code 1.
  EXPECT_EXIT(
      {
        if (std::freopen(out.c_str(), "w", stdout) == nullptr)
          std::exit(3);
        SARN_RUN run;
        fill_table({"a", "b", blanks, "c"});
        set_output_flags(run, "nev");
        process_matches(run);
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq(std::string("sarn: unable to create quoted filename\n")));
  EXPECT_EQ(read_file(out), "/*...va:0:*/\n/*...vb:0:*/\n");
}

TEST(ProcessMatches, LinkLineTooLongIsReportedAndSkipped) {
  SARN_RUN run;
  // 400 dots quote to 400 characters but escape to 1600 ("\46\" each): with
  // marker, trailer and terminator the line needs 1612 bytes of the 2000,
  // and 500 dots need 2012.
  const std::string fits(400, '.'), too_long(500, '.');
  // The oversized entry stands between good ones, so the output shows that the entries after it
  // are still processed.
  fill_table({"x", too_long, fits, "y"});
  set_output_flags(run, "nev");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  process_matches(run);
  // Both captures end before the first expectation, so a failure is reported on the real output
  // and not swallowed by a capture.
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  std::string escaped;
  for (int i = 0; i < 400; ++i)
    escaped += "\\46\\";
  EXPECT_EQ(out, "/*...vx:0:*/\n/*...v" + escaped + ":0:*/\n/*...vy:0:*/\n");
  // The message names the path as it was given, not in its escaped form.
  EXPECT_EQ(err, "sarn: link line too long: " + too_long + "\n");

  // The second run changes nothing but quiet. Its standard output is captured just to keep the
  // link lines out of the test log.
  run.quiet = 1;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  process_matches(run);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  clear_filenames();
}

}  // namespace
