// Tests of the parser (src/ere/parse.cpp): one table of patterns and the
// trees they give (in the notation of tests/ere/support/dump_match.h) or the
// error they fail with, plus the entry points below compile_match and the
// shared null_match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dump_match.h"
#include "ere_internal.h"

namespace {

// Goes in the flags column of a row. Folding shows in the tree itself: "ABC" with 0 keeps STR"AB"
// and CH'C', while with this flag it becomes STR"ab" and CH'c'.
constexpr int I = ERE_INSENSITIVE;

// Returns a pointer into s without copying, so it is good only while s lives. For a temporary, as
// in pat("a|"), that is the end of the full expression; a stop position set by such a call must
// not be read afterwards.
PAT pat(const std::string &s) { return reinterpret_cast<PAT>(s.c_str()); }

// One row of the table below. A row that expects success gives a tree and error 0; a row that
// expects failure gives a null tree and a nonzero code, and its rest is not looked at.
struct ParseCase {
  std::string pattern;
  int flags;
  const char *tree;  // dump_match of the result, or null when `error` is expected
  // Also selects the branch of the loop: nonzero means compile_match must return null with this
  // code, 0 means the tree and the stop position are compared.
  int error;
  // The empty default means that a row without this field demands that the whole pattern was read.
  // "a)b" stops early and so has to spell out ")b".
  const char *rest = "";  // the text at the stop position (success only)
};

// Runs each row through compile_match and compares the printed tree, so a change in the parser's
// structure or in the notation of dump_match shows up here.
TEST(Parser, TreesAndErrors) {
  // The trees follow the lexer's tokens. "abc*" arrives as the string "ab", then 'c', then the
  // star, so the star binds to CH'c' alone. Counts saturate before they are compared:
  // "a{99999999999,5}" has minimum 2147483647, which exceeds 5, hence ERE_ERR_BAD_COUNT, while an
  // open maximum is stored as -1 and is no such error. 4294967297 is 2 to the 32nd plus 1 and
  // would become 1 if it wrapped. In "a\\x00b" the pattern holds the escape as text, not a NUL
  // byte, so the stop text can still be compared as a C string.
  const ParseCase cases[] = {
      // Empty places are null_match.
      {"", 0, "EPS", 0},
      {"()", 0, "SUB(EPS)", 0},
      {"a|", 0, "ALT(CH'a',EPS)", 0},
      {"|", 0, "ALT(EPS,EPS)", 0},
      {"|a", 0, "ALT(EPS,CH'a')", 0},
      {"(|)", 0, "SUB(ALT(EPS,EPS))", 0},
      // Left-associative alternation and concatenation; strings.
      {"a|b|c", 0, "ALT(ALT(CH'a',CH'b'),CH'c')", 0},
      {"ab", 0, "CAT(CH'a',CH'b')", 0},
      {"abc", 0, "CAT(STR\"ab\",CH'c')", 0},
      {"abcd", 0, "CAT(STR\"abc\",CH'd')", 0},
      {"abc*", 0, "CAT(STR\"ab\",STAR(CH'c'))", 0},
      {"abc{2}", 0, "CAT(STR\"ab\",REP{2,2}(CH'c'))", 0},
      {"a.b", 0, "CAT(CAT(CH'a',DOT),CH'b')", 0},
      {"ab|cd", 0, "ALT(CAT(CH'a',CH'b'),CAT(CH'c',CH'd'))", 0},
      // Every leaf kind.
      {".", 0, "DOT", 0},
      {"\\w", 0, "WORD", 0},
      {"\\W", 0, "NWORD", 0},
      {"\\d", 0, "DIGIT", 0},
      {"\\D", 0, "NDIGIT", 0},
      {"\\s", 0, "SPACE", 0},
      {"\\S", 0, "NSPACE", 0},
      {"^", 0, "START", 0},
      {"\\`", 0, "START", 0},
      {"$", 0, "END", 0},
      {"\\'", 0, "END", 0},
      {"\\<", 0, "WSTART", 0},
      {"\\>", 0, "WEND", 0},
      {"\\B", 0, "NBOUND", 0},
      {"\\y", 0, "BOUND", 0},
      {"\\b", 0, "CH'\\x08'", 0},
      {"<", 0, "CH'<'", 0},
      {"~a", 0, "NCH'a'", 0},
      {"~\\x41", 0, "NCH'A'", 0},
      {"~", 0, "CH'~'", 0},
      {"a~\\", 0, "CAT(CH'a',CH'~')", 0, "\\"},
      {"[a-c]", 0, "CLASS[a-c]", 0},
      {"\\1", 0, "BACK1", 0},
      {"\\9", 0, "BACK9", 0},
      {"\\3(a)", 0, "CAT(BACK3,SUB(CH'a'))", 0},
      {"ab\\", 0, "CAT(CH'a',CH'b')", 0, "\\"},  // stops on the trailing backslash
      {"a\\x00b", 0, "CH'a'", 0, "\\x00b"},
      {"\xe9\xe9\xe9", 0, "CAT(STR\"\\xe9\\xe9\",CH'\\xe9')", 0},
      // Folding under ERE_INSENSITIVE.
      {"ABC", 0, "CAT(STR\"AB\",CH'C')", 0},
      {"ABC", I, "CAT(STR\"ab\",CH'c')", 0},
      {"ABCDE", I, "CAT(STR\"abcd\",CH'e')", 0},
      {"~A", I, "NCH'a'", 0},
      {"~\\x41", I, "NCH'a'", 0},
      {"\\x41", I, "CH'a'", 0},
      {"[A-Z]", I, "CLASS[a-z]", 0},
      {"\\W\\B", I, "CAT(NWORD,NBOUND)", 0},
      {"@[", I, nullptr, ERE_ERR_UNFINISHED_CCLASS},
      // Operators stack, each applying to everything before it.
      {"a**", 0, "STAR(STAR(CH'a'))", 0},
      {"a*?", 0, "QUERY(STAR(CH'a'))", 0},
      {"a+?", 0, "QUERY(PLUS(CH'a'))", 0},
      {"a?+", 0, "PLUS(QUERY(CH'a'))", 0},
      {"a{2}{3}", 0, "REP{3,3}(REP{2,2}(CH'a'))", 0},
      {"a{2}*", 0, "STAR(REP{2,2}(CH'a'))", 0},
      {"^*", 0, "STAR(START)", 0},
      {"a^b", 0, "CAT(CAT(CH'a',START),CH'b')", 0},
      {"(ab)+", 0, "PLUS(SUB(CAT(CH'a',CH'b')))", 0},
      // Counted repetitions, read from the text.
      {"a{2,}", 0, "REP{2,-1}(CH'a')", 0},
      {"a{0}", 0, "REP{0,0}(CH'a')", 0},
      {"a{0,0}", 0, "REP{0,0}(CH'a')", 0},
      {"a{2,5}", 0, "REP{2,5}(CH'a')", 0},
      {"a{007}", 0, "REP{7,7}(CH'a')", 0},
      {"a{3,3}", 0, "REP{3,3}(CH'a')", 0},
      // Counts that do not fit an int saturate, never wrap.
      {"a{99999999999}", 0, "REP{2147483647,2147483647}(CH'a')", 0},
      {"a{99999999999,}", 0, "REP{2147483647,-1}(CH'a')", 0},
      {"a{0,99999999999}", 0, "REP{0,2147483647}(CH'a')", 0},
      {"a{4294967297}", 0, "REP{2147483647,2147483647}(CH'a')", 0},
      {"a{99999999999,5}", 0, nullptr, ERE_ERR_BAD_COUNT},
      {"a{", 0, nullptr, ERE_ERR_BAD_MIN},
      {"a{x}", 0, nullptr, ERE_ERR_BAD_MIN},
      {"a{,3}", 0, nullptr, ERE_ERR_BAD_MIN},
      {"a{ 2}", 0, nullptr, ERE_ERR_BAD_MIN},
      {"a{-1}", 0, nullptr, ERE_ERR_BAD_MIN},
      {"a{2,x}", 0, nullptr, ERE_ERR_BAD_MAX},
      {"a{2, 3}", 0, nullptr, ERE_ERR_BAD_MAX},
      {"a{2,", 0, nullptr, ERE_ERR_BAD_MAX},
      {"a{2", 0, nullptr, ERE_ERR_UNFINISHED_COUNT},
      {"a{2,3", 0, nullptr, ERE_ERR_UNFINISHED_COUNT},
      {"a{2 }", 0, nullptr, ERE_ERR_UNFINISHED_COUNT},
      {"a{2,3,4}", 0, nullptr, ERE_ERR_UNFINISHED_COUNT},
      {"a{3,2}", 0, nullptr, ERE_ERR_BAD_COUNT},
      {"a{1,0}", 0, nullptr, ERE_ERR_BAD_COUNT},
      {"a{2,}}", 0, nullptr, ERE_ERR_UNEXPECTED_RBRACE},
      // Operators where a term must begin.
      {"*a", 0, nullptr, ERE_ERR_UNEXPECTED_STAR},
      {"a|*", 0, nullptr, ERE_ERR_UNEXPECTED_STAR},
      {"(*)", 0, nullptr, ERE_ERR_UNEXPECTED_STAR},
      {"+", 0, nullptr, ERE_ERR_UNEXPECTED_PLUS},
      {"?", 0, nullptr, ERE_ERR_UNEXPECTED_QUERY},
      {"(?)", 0, nullptr, ERE_ERR_UNEXPECTED_QUERY},
      {"{2}", 0, nullptr, ERE_ERR_UNEXPECTED_LBRACE},
      {"a|{", 0, nullptr, ERE_ERR_UNEXPECTED_LBRACE},
      {"a}", 0, nullptr, ERE_ERR_UNEXPECTED_RBRACE},
      {"a]", 0, nullptr, ERE_ERR_UNEXPECTED_RBRACKET},
      {"[]a]", 0, nullptr, ERE_ERR_UNEXPECTED_RBRACKET},
      // Groups.
      {"(a", 0, nullptr, ERE_ERR_UNFINISHED_SUB},
      {"((a)", 0, nullptr, ERE_ERR_UNFINISHED_SUB},
      {"(", 0, nullptr, ERE_ERR_UNFINISHED_SUB},
      {"(a|", 0, nullptr, ERE_ERR_UNFINISHED_SUB},
      {"(\\", 0, nullptr, ERE_ERR_UNFINISHED_SUB},
      // compile_match stops at a ")" that closes no group (ere_compile
      // refuses it).
      {")", 0, "EPS", 0, ")"},
      {"a)b", 0, "CH'a'", 0, ")b"},
      {"(a))", 0, "SUB(CH'a')", 0, ")"},
      {"a|b)", 0, "ALT(CH'a',CH'b')", 0, ")"},
      // Class errors come through.
      {"a[b", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS},
      {"x[[.a.]]", 0, nullptr, ERE_ERR_COLLATING},
      {"([-a])", 0, nullptr, ERE_ERR_RANGE_SPECIFIER},
      // The first error from the left is the one reported.
      {"a{2,x}*", 0, nullptr, ERE_ERR_BAD_MAX},
      {"*[", 0, nullptr, ERE_ERR_UNEXPECTED_STAR},
      {"[a(", 0, nullptr, ERE_ERR_UNFINISHED_CCLASS},
      {"(a{x}", 0, nullptr, ERE_ERR_BAD_MIN},
      {"(a]", 0, nullptr, ERE_ERR_UNEXPECTED_RBRACKET},
      {"a]{", 0, nullptr, ERE_ERR_UNEXPECTED_RBRACKET},
      {"(a|+)[", 0, nullptr, ERE_ERR_UNEXPECTED_PLUS},
      {"ab(c|d*e{3,2}", 0, nullptr, ERE_ERR_BAD_COUNT},
      // Pruning: a group's own level keeps its groups only when it holds a
      // back-reference; got_backrefs never looks inside a nested group.
      {"((a)b)", 0, "SUB(CAT(CH'a',CH'b'))", 0},
      {"((a)\\1)", 0, "SUB(CAT(SUB(CH'a'),BACK1))", 0},
      {"(a)(b)", 0, "CAT(SUB(CH'a'),SUB(CH'b'))", 0},
      {"(((a)))", 0, "SUB(CH'a')", 0},
      {"(())", 0, "SUB(EPS)", 0},
      {"(()\\1)", 0, "SUB(CAT(SUB(EPS),BACK1))", 0},
      {"((a)*)", 0, "SUB(STAR(CH'a'))", 0},
      {"((a)+(b)?(c){2})", 0, "SUB(CAT(CAT(PLUS(CH'a'),QUERY(CH'b')),REP{2,2}(CH'c')))", 0},
      {"((a)|(b))", 0, "SUB(ALT(CH'a',CH'b'))", 0},
      {"((a)|(b)\\2)", 0, "SUB(ALT(SUB(CH'a'),CAT(SUB(CH'b'),BACK2)))", 0},
      {"((a)(\\1))", 0, "SUB(CAT(CH'a',BACK1))", 0},
      {"(((a))\\1)", 0, "SUB(CAT(SUB(CH'a'),BACK1))", 0},
      {"((a)\\1*)", 0, "SUB(CAT(SUB(CH'a'),STAR(BACK1)))", 0},
      {"(((a)b)\\1)", 0, "SUB(CAT(SUB(CAT(CH'a',CH'b')),BACK1))", 0},
      {"(a)\\1", 0, "CAT(SUB(CH'a'),BACK1)", 0},
  };
  for (const ParseCase &c : cases) {
    // c.pattern belongs to the table, so both p and the stop position stay valid for the whole
    // iteration.
    PAT p = pat(c.pattern);
    PAT stop = nullptr;
    // Starting from -1 instead of 0 lets the success branch tell an untouched err from one that
    // was set to 0.
    int err = -1;
    MATCH *m = compile_match(p, &stop, c.flags, &err);
    if (c.error) {
      EXPECT_EQ(m, nullptr) << c.pattern << " gave " << dump_match(m);
      EXPECT_EQ(err, c.error) << c.pattern;
      // In a passing row m is null here, so delete_match has to accept null. If the parser wrongly
      // returned a tree, this frees it and the loop goes on to the next row.
      delete_match(m);
      continue;
    }
    // An ASSERT, since the lines below need a real tree; a failure here ends the test and leaves
    // the later rows unrun.
    ASSERT_NE(m, nullptr) << c.pattern << " failed with " << err;
    EXPECT_EQ(err, -1) << "error code written on success: " << c.pattern;
    EXPECT_EQ(dump_match(m), c.tree) << c.pattern << " flags " << c.flags;
    // Compares the remaining text and not just a pointer, so a failure message shows where the
    // parser stopped.
    EXPECT_STREQ(reinterpret_cast<const char *>(stop), c.rest) << c.pattern;
    delete_match(m);
  }
}

// Every pattern with nothing in it is null_match itself, not a copy.
TEST(Parser, EmptyPlacesShareNullMatch) {
  // The checks below compare addresses, because an equal-looking EPSILON node would not do:
  // dump_match prints EPS for null_match but EPSNODE for any other node of that kind.
  int err = 0;
  // Only filled in, never read: the patterns are temporaries that are gone once each call's
  // statement ends.
  PAT stop;
  EXPECT_EQ(compile_match(pat(""), &stop, 0, &err), &null_match);
  MATCH *m = compile_match(pat("a|"), &stop, 0, &err);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->right, &null_match);
  // This tree holds null_match as its right child, so delete_match meets the shared node while
  // walking and must leave it alone.
  delete_match(m);
  m = compile_match(pat("()"), &stop, 0, &err);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->child, &null_match);
  delete_match(m);
  delete_match(&null_match);  // does nothing
  EXPECT_EQ(null_match.kind, MATCH_EPSILON);
}

// null_match is shared by every tree: parsing, pruning (which replaces groups
// around it) and deleting must leave all its bytes as they were.
TEST(Parser, NullMatchIsNeverWritten) {
  // A byte copy taken before any parsing in this test. Comparing with memcmp covers every field
  // and any padding, so even a write to a field that EPSILON does not use is caught.
  MATCH before;
  std::memcpy(&before, &null_match, sizeof before);
  // The list mixes successes with failures, so that cleanup of half-built trees is covered too:
  // "(()" lacks a closing parenthesis, "(()|*)" has a misplaced star, "()[" an open class and
  // "(()){2,1}" a bad count. Others prune a group around null_match, as "(())" does when it
  // becomes SUB(EPS).
  const char *patterns[] = {"",      "()",        "(())",     "(()|())", "()*",  "(()){2}",
                            "(|)\\1", "((()))+",  "a|(|b)",   "(()\\1)", "(()",  "(()|*)",
                            "()[",    "(()){2,1}", "(((|)))?"};
  for (const char *pattern : patterns) {
    int err = 0;
    PAT stop;
    MATCH *m = compile_match(reinterpret_cast<PAT>(pattern), &stop, 0, &err);
    // Deletes before comparing, so one check per pattern covers parsing, pruning and freeing. For
    // the failing patterns m is null.
    delete_match(m);
    EXPECT_EQ(std::memcmp(&before, &null_match, sizeof before), 0) << pattern;
  }
  // The comparison above only proves that nothing changed; these lines check that the node is an
  // empty leaf to begin with.
  EXPECT_EQ(null_match.kind, MATCH_EPSILON);
  EXPECT_EQ(null_match.child, nullptr);
  EXPECT_EQ(null_match.left, nullptr);
  EXPECT_EQ(null_match.right, nullptr);
}

// A run of 300 ordinary characters: strings of 254 and 45 and one character.
TEST(Parser, LongRunBecomesTwoStringsAndACharacter) {
  // The first string takes 254 characters and leaves 46; the last of those stands alone so that a
  // following operator could bind to it, which leaves 45 for the second string.
  std::string run(300, 'x');
  int err = 0;
  PAT stop;
  MATCH *m = compile_match(pat(run), &stop, 0, &err);
  ASSERT_NE(m, nullptr);
  std::string expected = "CAT(CAT(STR\"" + std::string(254, 'x') + "\",STR\"" +
                         std::string(45, 'x') + "\"),CH'x')";
  EXPECT_EQ(dump_match(m), expected);
  // Concatenation is left-associative, so the first string lies two steps to the left. Byte 0 of a
  // string holds its length, and 254 has to survive as an unsigned byte.
  EXPECT_EQ(m->left->left->string[0], 254);
  // The sum over both strings and the single character: 254 + 45 + 1.
  EXPECT_EQ(shortest_match(m), 300u);
  delete_match(m);
}

// The levels below compile_match stop where their construct ends and
// consume nothing more.
TEST(Parser, LowerLevelsStopAtTheirEnd) {
  // The three functions share compile_match's way of reporting a tree, a stop position and an
  // error, so one table can drive them by pointer. The rows show the division of work: for "a*"
  // compile_term leaves the star unread, compile_factor takes all stacked operators as in "a*+b",
  // and compile_factors joins factors until a bar or a closing parenthesis.
  const struct {
    MATCH *(*parse)(PAT, PAT *, int, int *);
    const char *pattern;
    const char *tree;
    const char *rest;
  } cases[] = {
      {compile_term, "a*", "CH'a'", "*"},
      {compile_term, "|a", "EPS", "|a"},
      {compile_term, ")", "EPS", ")"},
      {compile_term, "", "EPS", ""},
      {compile_term, "abc", "STR\"ab\"", "c"},
      {compile_term, "[ab]c", "CLASS[ab]", "c"},
      {compile_term, "(a|b)c", "SUB(ALT(CH'a',CH'b'))", "c"},
      {compile_term, "\\x41B", "CH'A'", "B"},
      {compile_factor, "a*+b", "PLUS(STAR(CH'a'))", "b"},
      {compile_factor, "a{2,3}b", "REP{2,3}(CH'a')", "b"},
      {compile_factor, "|", "EPS", "|"},
      {compile_factors, "ab|c", "CAT(CH'a',CH'b')", "|c"},
      {compile_factors, "ab)c", "CAT(CH'a',CH'b')", ")c"},
  };
  for (const auto &c : cases) {
    PAT stop = nullptr;
    int err = -1;
    MATCH *m = c.parse(reinterpret_cast<PAT>(c.pattern), &stop, 0, &err);
    ASSERT_NE(m, nullptr) << c.pattern << " failed with " << err;
    EXPECT_EQ(dump_match(m), c.tree) << c.pattern;
    EXPECT_STREQ(reinterpret_cast<const char *>(stop), c.rest) << c.pattern;
    delete_match(m);
  }
  // 255 is the answer for a token that starts no repetition. The last row is the excluded
  // character "~*", whose code is offset by TOK_NCHAR_BASE and must not be taken for the star
  // operator.
  const struct {
    int token, kind;
  } repeats[] = {{TOK_QUERY, MATCH_QUERY}, {TOK_PLUS, MATCH_PLUS}, {TOK_STAR, MATCH_STAR},
                 {TOK_LBRACE, MATCH_REPEAT}, {TOK_RBRACE, 255},  {TOK_BAR, 255},
                 {'a', 255},                 {TOK_END, 255},     {TOK_NCHAR_BASE + '*', 255}};
  for (const auto &r : repeats)
    EXPECT_EQ(repeat_type_of(r.token), r.kind) << r.token;
}

TEST(Parser, CreateMatchZeroesTheNode) {
  int err = -1;
  MATCH *m = create_match(&err);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(err, -1);
  // A zeroed node already counts as EPSILON, so a caller of create_match has to set the kind for
  // anything else.
  EXPECT_EQ(m->kind, MATCH_EPSILON);
  EXPECT_EQ(m->ch, 0);
  EXPECT_EQ(m->string, nullptr);
  EXPECT_EQ(m->cclass, nullptr);
  EXPECT_EQ(m->min, 0);
  EXPECT_EQ(m->max, 0);
  EXPECT_EQ(m->sub, 0);
  EXPECT_EQ(m->child, nullptr);
  EXPECT_EQ(m->left, nullptr);
  EXPECT_EQ(m->right, nullptr);
  // The node has no string, class or children yet, so freeing the node alone is enough.
  ere_free(m);
  // Makes the next allocation fail. err is still -1 at this point, so the code checked below can
  // only come from the second create_match.
  ere_test_fail_alloc(1);
  EXPECT_EQ(create_match(&err), nullptr);
  EXPECT_EQ(err, ERE_ERR_MEMORY);
  // Switches the forced failure off again, so it does not reach tests that run later in the same
  // process.
  ere_test_fail_alloc(0);
}

}  // namespace
