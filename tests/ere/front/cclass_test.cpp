// Tests of bracket expressions (src/ere/cclass.cpp): members of finished sets
// (printed by dump_cclass, whose notation is tested in dump_match_test.cpp),
// the position after the class, and every error code.
#include <gtest/gtest.h>

#include <string>

#include "dump_match.h"
#include "ere_internal.h"

namespace {

// Drives the bracket-expression code at three levels: compile_cclass on whole classes, the lexer
// functions find_posix, cclass_thisch and cclass_nextch on single tokens, and invert_cclass on a
// bare set. Finished sets are compared through the text dump_cclass prints, so a row states its
// members in that notation and not in the order they were written. The caller steps over the
// opening "[" itself and frees each set it gets with ere_free.
constexpr int I = ERE_INSENSITIVE;

// One class with its outcome. A row with a nonzero error has null for members and rest, and the
// loop must branch on error before it touches either, because a std::string cannot be built from
// null.
struct ClassCase {
  const char *text;     // starts with the "["
  int flags;
  const char *members;  // dump_cclass of the set, or null when `error` is expected
  int error;            // 0 on success
  const char *rest;     // text after the "]" (success only)
};

TEST(CharacterClass, MembersAndErrors) {
  // Some rows worked out. In "[a-c-e]" the end of the first range starts the second, giving a to
  // e. A range that runs backwards keeps only its start: "[c-a]" is c, and "[a-\\]]" is a, because
  // "]" sorts before it. With ERE_INSENSITIVE, "[A-z]" folds A-Z onto a-z and leaves "[" to z,
  // while "[^A-Z]" folds to a-z first and negates afterwards, so the upper-case letters end up in
  // the set.
  const ClassCase cases[] = {
      // Empty and negated-empty classes; NUL is never a member.
      {"[]", 0, "[]", 0, ""},
      {"[^]", 0, "[\\x01-\\xff]", 0, ""},
      {"[]a]", 0, "[]", 0, "a]"},
      {"[\\]a]", 0, "[\\]a]", 0, ""},
      {"[a]bc", 0, "[a]", 0, "bc"},
      // "^" negates only first.
      {"[a^]", 0, "[\\^a]", 0, ""},
      {"[^^]", 0, "[\\x01-\\]_-\\xff]", 0, ""},
      {"[^a-z]x", 0, "[\\x01-`{-\\xff]", 0, "x"},
      // Ranges, chaining, empty ranges, escapes.
      {"[a-c-e]", 0, "[a-e]", 0, ""},
      {"[c-a]", 0, "[c]", 0, ""},
      {"[a-a]", 0, "[a]", 0, ""},
      {"[a-\\]]", 0, "[a]", 0, ""},
      {"[!-\\^]", 0, "[!-\\^]", 0, ""},
      {"[\\x58-\\x5a]", 0, "[X-Z]", 0, ""},
      {"[\\n\\t]", 0, "[\\x09\\x0a]", 0, ""},
      {"[\\w\\d\\s]", 0, "[dsw]", 0, ""},
      {"[\\-a]", 0, "[\\-a]", 0, ""},
      {"[a\\-z]", 0, "[\\-az]", 0, ""},
      {"[\\\\]", 0, "[\\\\]", 0, ""},
      {"[[a]", 0, "[[a]", 0, ""},
      {"[a[]", 0, "[[a]", 0, ""},
      {"[\\x01-\\x03]", 0, "[\\x01-\\x03]", 0, ""},
      // Bytes 128-255 are members like any other; escaped or written.
      {"[\xe9]", 0, "[\\xe9]", 0, ""},
      {"[\\xe9]", 0, "[\\xe9]", 0, ""},
      {"[\x80-\xff]", 0, "[\\x80-\\xff]", 0, ""},
      // POSIX classes.
      {"[[:alpha:][:digit:]_]", 0, "[0-9A-Z_a-z]", 0, ""},
      {"[^[:space:]]", 0, "[\\x01-\\x08\\x0e-\\x1f!-\\xff]", 0, ""},
      {"[[:digit:]]x", 0, "[0-9]", 0, "x"},
      {"[x-z[:digit:]]", 0, "[0-9x-z]", 0, ""},
      {"[[:alpha:]", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS, nullptr},
      {"[[:graph:]]", 0, nullptr, ERE_ERR_BAD_POSIX_CLASS, nullptr},
      {"[[:Alpha:]]", 0, nullptr, ERE_ERR_BAD_POSIX_CLASS, nullptr},
      {"[[:alpha", 0, nullptr, ERE_ERR_BAD_POSIX_CLASS, nullptr},
      {"[[:alpha:", 0, nullptr, ERE_ERR_BAD_POSIX_CLASS, nullptr},
      {"[[:alpha]]", 0, nullptr, ERE_ERR_BAD_POSIX_CLASS, nullptr},
      {"[[:]", 0, nullptr, ERE_ERR_BAD_POSIX_CLASS, nullptr},
      {"[[.a.]]", 0, nullptr, ERE_ERR_COLLATING, nullptr},
      {"[[=a=]]", 0, nullptr, ERE_ERR_EQUIVALENCE, nullptr},
      // Range specifier errors.
      {"[-a]", 0, nullptr, ERE_ERR_RANGE_SPECIFIER, nullptr},
      {"[^-a]", 0, nullptr, ERE_ERR_RANGE_SPECIFIER, nullptr},
      {"[[:digit:]-z]", 0, nullptr, ERE_ERR_RANGE_SPECIFIER, nullptr},
      {"[a-]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[a-", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[a-\\x00]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      // A range whose end is not a member is refused, also where the end
      // token would be an error of its own further right.
      {"[a-[:digit:]]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[a-[.x.]]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[a-[=x=]]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[a-[:bad:]]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[a--]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[a-^]", 0, nullptr, ERE_ERR_UNFINISHED_RANGE, nullptr},
      {"[Z-\\^]", 0, "[Z-\\^]", 0, ""},  // an escaped "^" is a member
      // Unfinished classes.
      {"[", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS, nullptr},
      {"[^", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS, nullptr},
      {"[a", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS, nullptr},
      {"[a\\", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS, nullptr},
      {"[\\x00]", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS, nullptr},
      // The first error from the left.
      {"[[.a.][:bad:]]", 0, nullptr, ERE_ERR_COLLATING, nullptr},
      {"[[:bad:][.a.]]", 0, nullptr, ERE_ERR_BAD_POSIX_CLASS, nullptr},
      {"[-[:bad:]]", 0, nullptr, ERE_ERR_RANGE_SPECIFIER, nullptr},
      {"[a[=b", 0, nullptr, ERE_ERR_EQUIVALENCE, nullptr},
      // ERE_INSENSITIVE folds the whole set before negation.
      {"[AbZ]", I, "[abz]", 0, ""},
      {"[A-Z]", I, "[a-z]", 0, ""},
      {"[A-C-E]", I, "[a-e]", 0, ""},
      {"[[:upper:]]", I, "[a-z]", 0, ""},
      {"[[:alpha:]]", I, "[a-z]", 0, ""},
      {"[[:xdigit:]]", I, "[0-9a-f]", 0, ""},
      {"[^A-Z]", I, "[\\x01-`{-\\xff]", 0, ""},
      {"[^a-z]", I, "[\\x01-`{-\\xff]", 0, ""},
      {"[A-z]", I, "[[-z]", 0, ""},
      {"[\\x41]", I, "[a]", 0, ""},
      {"[A-Z]", 0, "[A-Z]", 0, ""},  // and without the flag nothing folds
  };
  for (const ClassCase &c : cases) {
    // p and stop point into this string, and the check of stop below measures from its c_str(), so
    // it must stay unchanged until the end of the pass.
    std::string text = c.text;
    PAT p = reinterpret_cast<PAT>(text.c_str());
    PAT stop = nullptr;
    // The start value -1 shows whether the code was written at all: a success has to leave it
    // alone, a failure has to replace it with the row's error.
    int err = -1;
    unsigned char *set = compile_cclass(p + 1, &stop, c.flags, &err);
    if (c.error) {
      EXPECT_EQ(set, nullptr) << text;
      EXPECT_EQ(err, c.error) << text;
      // Matters only when the expectation above failed and a set came back after all; without it
      // that set would leak.
      ere_free(set);
      continue;
    }
    ASSERT_NE(set, nullptr) << text << " failed with " << err;
    EXPECT_EQ(err, -1) << "error code written on success: " << text;
    EXPECT_EQ(dump_cclass(set), c.members) << text;
    // Holds for negated classes too: "[^]" starts at \x01, so a negated class cannot match the NUL
    // that ends a subject.
    EXPECT_FALSE(cclass_has(set, 0)) << text;
    // stop must be just past the closing "]". For "[a]bc" the text has 5 bytes and the rest 2, so
    // stop is expected at index 3.
    EXPECT_EQ(reinterpret_cast<const char *>(stop), text.c_str() + text.size() - std::string(c.rest).size())
        << text;
    ere_free(set);
  }
}

// The rows must stay in the order of the engine's own class numbers, since a row's index is added
// to CTOK_POSIX_BASE to get the expected token: "alnum" is row 0 and "xdigit" row 10.
TEST(CharacterClass, PosixClassTable) {
  const struct {
    const char *name;
    const char *members;
  } cases[] = {
      {"alnum", "[0-9A-Za-z]"},
      {"alpha", "[A-Za-z]"},
      {"blank", "[\\x09 ]"},
      {"cntrl", "[\\x01-\\x1f\\x7f]"},
      {"digit", "[0-9]"},
      {"lower", "[a-z]"},
      {"print", "[ -~]"},
      {"punct", "[!-/:-@[-`{-~]"},
      {"space", "[\\x09-\\x0d ]"},
      {"upper", "[A-Z]"},
      {"xdigit", "[0-9A-Fa-f]"},
  };
  // The bound is the engine's count and not the size of the table, so a class added there needs a
  // row here, or cases[row] reads past the end.
  for (int row = 0; row < N_POSIX_CCLASS; ++row) {
    const auto &c = cases[row];
    std::string cls = std::string("[:") + c.name + ":]";
    EXPECT_EQ(find_posix(reinterpret_cast<PAT>(cls.c_str())), CTOK_POSIX_BASE + row) << c.name;
    // find_posix takes the inner "[:digit:]" alone, but compile_cclass needs it inside a class, so
    // the text becomes "[[:digit:]]" and the + 1 below skips the outer bracket.
    std::string text = "[" + cls + "]";
    PAT stop;
    int err = 0;
    unsigned char *set = compile_cclass(reinterpret_cast<PAT>(text.c_str()) + 1, &stop, 0, &err);
    ASSERT_NE(set, nullptr) << c.name;
    EXPECT_EQ(dump_cclass(set), c.members) << c.name;
    ere_free(set);
  }
}

TEST(CharacterClass, ClassLexer) {
  const struct {
    const char *text;
    // The raw reading at this position: a class token, an error token, or else the plain byte. It
    // gives no special meaning to "-", "^", "]" or a backslash; cclass_thisch adds that.
    int find_posix_code;
    int token;    // cclass_thisch
    // Bytes to the next token. A complete class name is taken whole, 9 bytes for "[:alnum:]", and
    // an escape likewise, 4 for "\\x41". The malformed, collating and equivalence openers advance
    // by 1 only.
    int advance;  // cclass_nextch
  } cases[] = {
      {"[:alnum:]", CTOK_POSIX_BASE, CTOK_POSIX_BASE, 9},
      {"[:xdigit:]", CTOK_POSIX_BASE + 10, CTOK_POSIX_BASE + 10, 10},
      {"[:digit]", CTOK_BAD_POSIX, CTOK_BAD_POSIX, 1},
      {"[:", CTOK_BAD_POSIX, CTOK_BAD_POSIX, 1},
      {"[.x.]", CTOK_COLLATING, CTOK_COLLATING, 1},
      {"[=x=]", CTOK_EQUIVALENCE, CTOK_EQUIVALENCE, 1},
      {"[a", '[', '[', 1},
      {"[", '[', '[', 1},
      {"a", 'a', 'a', 1},
      {"\xe9", 0xe9, 0xe9, 1},
      {"-", '-', CTOK_RANGE, 1},
      {"^", '^', CTOK_CARET, 1},
      {"]", ']', CTOK_RBRACKET, 1},
      {"\\x41", '\\', 'A', 4},
      {"\\]", '\\', ']', 2},
      {"\\", '\\', CTOK_END, 1},  // stays on the NUL after the backslash
  };
  for (const auto &c : cases) {
    PAT p = reinterpret_cast<PAT>(c.text);
    EXPECT_EQ(find_posix(p), c.find_posix_code) << c.text;
    EXPECT_EQ(cclass_thisch(p), c.token) << c.text;
    // A lone backslash must advance by 1 and not 2: the step lands on the terminating NUL, where a
    // further step would leave the string.
    EXPECT_EQ(cclass_nextch(p) - p, c.advance) << c.text;
  }
  EXPECT_EQ(cclass_thisch(reinterpret_cast<PAT>("")), CTOK_END);
}

TEST(CharacterClass, InvertComplementsEveryByte) {
  unsigned char set[CCLASS_BYTES] = {};
  // Bytes 0 and 255 are the two ends of the set, where a wrong loop bound or bit index would show.
  // NUL is put in by hand here, which compile_cclass never lets happen in a finished set.
  cclass_add(set, 0);
  cclass_add(set, 'a');
  cclass_add(set, 255);
  invert_cclass(set);
  // Checks all 256 bytes, so a byte that wrongly stayed out is caught as well as the three that
  // must have gone.
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(cclass_has(set, c), c != 0 && c != 'a' && c != 255) << c;
}

}  // namespace
