// Option parsing, the flag letters and pattern compilation
// (src/sarn/options.cpp), and the usage text (src/sarn/report.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run_patterns.h"
#include "sarn.h"
#include "usage_texts.h"

namespace {

// argv for parse_options: "sarn" followed by the given arguments.
struct Argv {
  std::vector<std::string> storage;
  std::vector<char *> ptrs;
  explicit Argv(const std::vector<std::string> &args) {
    storage.push_back("sarn");
    storage.insert(storage.end(), args.begin(), args.end());
    for (auto &s : storage)
      ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  char **argv() { return ptrs.data(); }
};

std::string text_or_null(const char *s) { return s == nullptr ? "(null)" : s; }
std::string text_or_null(const std::optional<std::string> &s) { return s ? *s : "(null)"; }

std::vector<int> type_flags(const SARN_RUN &r) {
  return {r.t_file, r.t_dir, r.t_char, r.t_block, r.t_fifo, r.t_socket, r.t_other};
}
std::vector<int> output_flags(const SARN_RUN &r) {
  return {r.o_drive, r.o_path, r.o_name, r.o_ext, r.o_lower, r.o_upper, r.o_forwardslash, r.o_backwardslash,
          r.o_tessel, r.o_tesselopen};
}

struct ParseCase {
  std::vector<std::string> args;
  int first_filespec;
  const char *name, *exclude, *exclude_dir, *types, *output;
  int recurse, sort, quiet, insensitive;
  const char *command;
};

TEST(ParseOptions, OnlyTheSecondCharacterCountsAndTheLastOccurrenceWins) {
  const char *T = "fdbcFlo";
  const char *O = "dpne";
  const ParseCase cases[] = {
      // -rs is -r; parsing stops at the first filespec.
      {{"-rs", "x", "-s"}, 2, nullptr, nullptr, nullptr, T, O, 1, 0, 0, 0, nullptr},
      // -nfoo takes the next argument as its pattern, leaving no filespec.
      {{"-nfoo", "x"}, 3, "x", nullptr, nullptr, T, O, 0, 0, 0, 0, nullptr},
      // Any argument beginning with two dashes ends the options and is skipped.
      {{"---x", "-r"}, 2, nullptr, nullptr, nullptr, T, O, 0, 0, 0, 0, nullptr},
      {{"-s", "--"}, 3, nullptr, nullptr, nullptr, T, O, 0, 1, 0, 0, nullptr},
      // A value is the whole next argument, whatever it begins with.
      {{"-n", "-r", "-c", "--", "-q"}, 6, "-r", nullptr, nullptr, T, O, 0, 0, 1, 0, "--"},
      // The ere and glob forms share one slot; the last one decides.
      {{"-n", "a", "-N", "b?"}, 5, "b.", nullptr, nullptr, T, O, 0, 0, 0, 0, nullptr},
      {{"-N", "b?", "-n", "a"}, 5, "a", nullptr, nullptr, T, O, 0, 0, 0, 0, nullptr},
      {{"-X", "*.o", "-Y", "c?", "-x", "e", "f"}, 7, nullptr, "e", "c.", T, O, 0, 0, 0, 0, nullptr},
      {{"-y", "b", "-Y", "[!x]{"}, 5, nullptr, nullptr, "[!x]\\{", T, O, 0, 0, 0, 0, nullptr},
      {{"-j", "-J"}, 3, nullptr, nullptr, nullptr, T, O, 0, 0, 0, 0, nullptr},
      {{"-J", "-j"}, 3, nullptr, nullptr, nullptr, T, O, 0, 0, 0, 1, nullptr},
      {{"-t", "", "-o", "l", "-t", "s"}, 7, nullptr, nullptr, nullptr, "s", "l", 0, 0, 0, 0, nullptr},
      {{"-c", "a", "-c", "rm #", "p", "q"}, 5, nullptr, nullptr, nullptr, T, O, 0, 0, 0, 0, "rm #"},
      {{"x", "-r"}, 1, nullptr, nullptr, nullptr, T, O, 0, 0, 0, 0, nullptr},
  };
  for (const ParseCase &c : cases) {
    Argv a(c.args);
    const SARN_RUN got = parse_options(a.argc(), a.argv());
    std::string label;
    for (const auto &s : c.args)
      label += "[" + s + "]";
    EXPECT_EQ(got.first_filespec, c.first_filespec) << label;
    EXPECT_EQ(text_or_null(got.name_text), text_or_null(c.name)) << label;
    EXPECT_EQ(text_or_null(got.exclude_text), text_or_null(c.exclude)) << label;
    EXPECT_EQ(text_or_null(got.exclude_dir_text), text_or_null(c.exclude_dir)) << label;
    // The flags are those of the letters of the last -t and -o.
    SARN_RUN letters;
    set_type_flags(letters, c.types);
    set_output_flags(letters, c.output);
    EXPECT_EQ(type_flags(got), type_flags(letters)) << label;
    EXPECT_EQ(output_flags(got), output_flags(letters)) << label;
    EXPECT_EQ(got.recurse, c.recurse) << label;
    EXPECT_EQ(got.sort, c.sort) << label;
    EXPECT_EQ(got.quiet, c.quiet) << label;
    EXPECT_EQ(got.insensitive_fn, c.insensitive) << label;
    EXPECT_EQ(text_or_null(got.command), text_or_null(c.command)) << label;
    // Nothing is compiled yet.
    EXPECT_EQ(got.ere_fnmatch, nullptr) << label;
  }
}

std::string usage_text() { return unix_usage; }

TEST(ParseOptionsDeathTest, BadCommandLinesCallUsage) {
  const std::vector<std::string> cases[] = {
      {},                 // no arguments at all
      {"-"},              // a lone dash
      {"-r", "-", "x"},   // a lone dash after a good option
      {"-k"},             // a letter outside the table
      {"-rk", "-k"},      // only the second character counts: -rk is -r, then -k
      {"-t"},             // a value missing
      {"-r", "-n"},
      {"-c"},
      {"-N"},
  };
  for (const auto &args : cases) {
    std::string label;
    for (const auto &s : args)
      label += "[" + s + "]";
    EXPECT_EXIT(
        {
          Argv a(args);
          parse_options(a.argc(), a.argv());
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(usage_text()))
        << label;
  }
}

TEST(ParseOptionsDeathTest, GlobsAreTranslatedWhenParsed) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      // -n after the bad glob would replace it, but the glob fails first.
      {{"-N", "[abc", "-n", "x"}, "sarn: badly formed UNIX glob\n"},
      {{"-X", "a\\"}, "sarn: badly formed UNIX glob\n"},
      {{"-Y", "[a\\", "-t"}, "sarn: badly formed UNIX glob\n"},
      {{"-N", std::string(SARN_GLOB_MAX / 2 + 1, '*')}, "sarn: UNIX glob too long\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EXIT(
        {
          Argv a(c.args);
          parse_options(a.argc(), a.argv());
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(std::string(c.message)));
  }
  // The longest glob that fits is accepted.
  Argv a({"-N", std::string(SARN_GLOB_MAX / 2, '*')});
  EXPECT_EQ(parse_options(a.argc(), a.argv()).name_text->size(), SARN_GLOB_MAX);
}

TEST(ParseOptionsDeathTest, RefusedPatternsNameTheirOptionAndStopAtTheFirst) {
  const struct {
    const char *name, *exclude, *exclude_dir;
    const char *message;
  } cases[] = {
      {"(", "(", "(", "sarn: bad match filename extended regular expression (unfinished sub-expression)\n"},
      {"a", "(", "(", "sarn: bad exclude filename extended regular expression (unfinished sub-expression)\n"},
      {nullptr, nullptr, "(",
       "sarn: bad exclude directory name extended regular expression (unfinished sub-expression)\n"},
  };
  for (const auto &c : cases) {
    SARN_RUN run;
    EXPECT_EXIT(set_patterns(run, c.name, c.exclude, c.exclude_dir), ::testing::ExitedWithCode(1),
                ::testing::Eq(std::string(c.message)));
  }
}

TEST(CompilePatterns, HandlesFollowTheGivenTexts) {
  SARN_RUN run;
  set_patterns(run, "a.*", nullptr, "b");
  EXPECT_NE(run.ere_fnmatch, nullptr);
  EXPECT_EQ(run.ere_exclude, nullptr);
  EXPECT_NE(run.ere_exclude_dir, nullptr);
  EXPECT_EQ(ere_match(run.ere_fnmatch.get(), 0, "abc", 0, nullptr), 3);
  // Compiled again from other texts: the handles follow them (those held
  // before are discarded).
  set_patterns(run, nullptr, "c", nullptr);
  EXPECT_EQ(run.ere_fnmatch, nullptr);
  EXPECT_NE(run.ere_exclude, nullptr);
  EXPECT_EQ(run.ere_exclude_dir, nullptr);
}

TEST(CompilePatterns, CaseIsFoldedByTheRecordsInsensitiveFlag) {
  for (const int insensitive : {0, 1}) {
    SARN_RUN run;
    run.insensitive_fn = insensitive;
    set_patterns(run, "ABC", nullptr, nullptr);
    EXPECT_EQ(ere_match(run.ere_fnmatch.get(), 0, "abc", 0, nullptr), insensitive ? 3 : -1) << insensitive;
  }
}

TEST(FlagLetters, TypeLettersAreASet) {
  const struct {
    const char *letters;
    int f, d, c, b, F, s, o;
  } cases[] = {
      {"fdbcFlo", 1, 1, 1, 1, 1, 0, 1},  // the default lists no sockets
      {"s", 0, 0, 0, 0, 0, 1, 0},
      {"", 0, 0, 0, 0, 0, 0, 0},
      {"offo", 1, 0, 0, 0, 0, 0, 1},
      {"zDBSl", 0, 0, 0, 0, 0, 0, 0},  // letters of no kind, and case matters
  };
  for (const auto &c : cases) {
    SARN_RUN run;
    set_type_flags(run, c.letters);
    EXPECT_EQ(type_flags(run), (std::vector<int>{c.f, c.d, c.c, c.b, c.F, c.s, c.o})) << c.letters;
  }
}

TEST(FlagLetters, OutputLettersAreASet) {
  const struct {
    const char *letters;
    int drive, path, name, ext, lower, upper, fwd, back, tessel, open;
  } cases[] = {
      {"dpne", 0, 1, 1, 1, 0, 0, 0, 0, 0, 0},  // d means nothing on UNIX
      {"fx", 0, 0, 1, 1, 0, 0, 0, 0, 0, 0},
      {"lu/\\", 0, 0, 0, 0, 1, 1, 1, 1, 0, 0},
      {"v", 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {"V", 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
      {"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SARN_RUN run;
    set_output_flags(run, c.letters);
    EXPECT_EQ(output_flags(run), (std::vector<int>{c.drive, c.path, c.name, c.ext, c.lower, c.upper, c.fwd,
                                                   c.back, c.tessel, c.open}))
        << c.letters;
  }
}

TEST(FlagLetters, AFreshRecordHasTheDefaultLetters) {
  // A run without -t or -o: what parse_options gives and what a record
  // built by hand starts from are the letters fdbcFlo (every kind but
  // sockets) and dpne (the drive only where there are drives).
  SARN_RUN fresh;
  EXPECT_EQ(type_flags(fresh), (std::vector<int>{1, 1, 1, 1, 1, 0, 1}));
  EXPECT_EQ(output_flags(fresh), (std::vector<int>{SARN_IS_NONUNIX ? 1 : 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fresh.insensitive_fn, SARN_DEFAULT_INSENSITIVE);
  EXPECT_EQ(fresh.recurse + fresh.sort + fresh.quiet, 0);
  EXPECT_EQ(fresh.command, nullptr);
  EXPECT_FALSE(fresh.name_text || fresh.exclude_text || fresh.exclude_dir_text);
}

}  // namespace
