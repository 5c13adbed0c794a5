// Tests of the pattern lexer (src/ere/lex.cpp): token sequences of whole
// patterns, the escape decoders and scan_number.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ere_internal.h"

namespace {

PAT pat(const std::string &s) { return reinterpret_cast<PAT>(s.c_str()); }

// The token codes of `text` up to (not including) the end token. Fails the
// test if a position ever lies beyond the terminating NUL or does not move.
std::vector<int> lex_all(const std::string &text) {
  std::vector<int> codes;
  PAT p = pat(text);
  PAT end = p + text.size();
  for (int guard = 0; guard < 10000; ++guard) {
    int t = thisch(p);
    if (t == TOK_END)
      return codes;
    codes.push_back(t);
    PAT q = nextch(p);
    EXPECT_GT(q, p) << "no progress in " << text;
    EXPECT_LE(q, end) << "stepped past the terminator in " << text;
    if (q <= p || q > end)
      return codes;
    p = q;
  }
  ADD_FAILURE() << "endless token stream in " << text;
  return codes;
}

constexpr int NCH(int c) { return TOK_NCHAR_BASE + c; }
constexpr int STRING_OF(int len) { return len - 1000; }  // a string token of len characters

struct LexCase {
  std::string pattern;
  std::vector<int> codes;
};

TEST(Lexer, TokenSequences) {
  const LexCase cases[] = {
      {"", {}},
      {"a", {'a'}},
      {"ab", {'a', 'b'}},
      // A run of n >= 3 is a string of n - 1 and its last character alone.
      {"abc", {STRING_OF(2), 'c'}},
      {"abcd", {STRING_OF(3), 'd'}},
      {"abc*", {STRING_OF(2), 'c', TOK_STAR}},
      {"ab|cde", {'a', 'b', TOK_BAR, STRING_OF(2), 'e'}},
      {".[](){}?+*|^$",
       {TOK_DOT, TOK_LBRACKET, TOK_RBRACKET, TOK_LPAREN, TOK_RPAREN, TOK_LBRACE, TOK_RBRACE,
        TOK_QUERY, TOK_PLUS, TOK_STAR, TOK_BAR, TOK_START, TOK_END_ANCHOR}},
      {"\\w\\W\\d\\D\\s\\S",
       {TOK_WORD, TOK_NWORD, TOK_DIGIT, TOK_NDIGIT, TOK_SPACE, TOK_NSPACE}},
      {"\\`\\'\\<\\>\\B\\y",
       {TOK_START, TOK_END_ANCHOR, TOK_WORD_START, TOK_WORD_END, TOK_NBOUNDARY, TOK_BOUNDARY}},
      // < and > end a run but alone are ordinary characters.
      {"<>", {'<', '>'}},
      {"abc<de>", {STRING_OF(2), 'c', '<', 'd', 'e', '>'}},
      {"\\1\\9\\0", {TOK_BACK_MIN, TOK_BACK_MAX, '0'}},
      {"\\b\\e\\f\\n\\r\\t", {8, 27, 12, 10, 13, 9}},
      {"\\x41\\x4g\\xg\\x414", {'A', 4, 'g', 'x', 'g', 'A', '4'}},
      {"\\xAf\\xfF\\x7", {0xaf, 0xff, 7}},
      {"\\q\\\\\\.\\~\\*", {'q', '\\', '.', '~', '*'}},
      // The end: a lone trailing backslash, \x0 and \x00.
      {"ab\\", {'a', 'b'}},
      {"\\", {}},
      {"a\\x00b", {'a'}},
      {"a\\x0g", {'a'}},
      {"a\\x0", {'a'}},
      {"\\x0b", {11}},  // two hex digits: not the end
      // Excluded characters.
      {"~", {'~'}},
      {"a~", {'a', '~'}},
      {"~a", {NCH('a')}},
      {"~*", {NCH('*')}},
      {"~~", {NCH('~')}},
      {"~~~", {NCH('~'), '~'}},
      {"~\\n", {NCH('\n')}},
      {"~\\x41b", {NCH('A'), 'b'}},
      {"~\\\\", {NCH('\\')}},
      {"~\\x00a", {NCH(0), 'a'}},
      {"~\\w", {NCH('w')}},
      // "~" before a backslash that ends the pattern: a literal "~", then the
      // backslash is the end.
      {"~\\", {'~'}},
      {"a~\\", {'a', '~'}},
      // Bytes 128-255 are ordinary characters.
      {"\xe9", {0xe9}},
      {"\xe9\xe9\xe9", {STRING_OF(2), 0xe9}},
      {"~\xff", {NCH(0xff)}},
      // The lexer does not look inside braces: "2,3" is a run like any other.
      {"a{2,3}", {'a', TOK_LBRACE, STRING_OF(2), '3', TOK_RBRACE}},
  };
  for (const LexCase &c : cases)
    EXPECT_EQ(lex_all(c.pattern), c.codes) << "pattern: " << c.pattern;
}

TEST(Lexer, LongRunsSplitAt254) {
  struct {
    int run;
    std::vector<int> codes;
  } cases[] = {
      {254, {STRING_OF(253), 'a'}},
      {255, {STRING_OF(254), 'a'}},
      {256, {STRING_OF(254), 'a', 'a'}},
      {257, {STRING_OF(254), STRING_OF(2), 'a'}},
      {300, {STRING_OF(254), STRING_OF(45), 'a'}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lex_all(std::string(c.run, 'a')), c.codes) << "run of " << c.run;
  EXPECT_EQ(boring_string(pat(std::string(300, 'a'))), 255);
  EXPECT_EQ(boring_string(pat("ab~c")), 2);
  EXPECT_EQ(boring_string(pat("")), 0);
  EXPECT_EQ(boring_string(pat("<a")), 0);
}

// How far nextch moves over single tokens.
TEST(Lexer, NextchAdvance) {
  const struct {
    const char *text;
    int advance;
  } cases[] = {
      {"\\x41", 4}, {"\\x4g", 3}, {"\\xg", 2},  {"\\d", 2},  {"\\S", 2}, {"\\1", 2},
      {"\\B", 2},   {"\\n", 2},   {"~\\x41", 5}, {"~\\x4", 4}, {"~\\n", 3}, {"~a", 2},
      {"~", 1},     {"~\\", 1},   {"abc", 2},    {"ab", 1},    {"]", 1},   {"<", 1},
  };
  for (const auto &c : cases) {
    PAT p = reinterpret_cast<PAT>(c.text);
    EXPECT_EQ(nextch(p) - p, c.advance) << c.text;
  }
}

TEST(Lexer, EscapesAndHexDigits) {
  const struct {
    const char *after_backslash;
    int value;
    int length;
  } cases[] = {
      {"x41", 'A', 3}, {"x4g", 4, 2}, {"xg", 'x', 1}, {"x", 'x', 1}, {"xFf", 255, 3},
      {"b", 8, 1},     {"e", 27, 1},  {"f", 12, 1},   {"n", 10, 1},  {"r", 13, 1},
      {"t", 9, 1},     {"0", '0', 1}, {"q", 'q', 1},  {"]", ']', 1}, {"\xe9", 0xe9, 1},
      {"", 0, 0},  // a backslash that ends the pattern: value 0, stays on the NUL
  };
  for (const auto &c : cases) {
    PAT p = reinterpret_cast<PAT>(c.after_backslash);
    EXPECT_EQ(escaped(p), c.value) << c.after_backslash;
    EXPECT_EQ(past_escaped(p) - p, c.length) << c.after_backslash;
  }
  const struct {
    int c, value;
  } hex[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
             {'g', 0}, {'G', 0}, {'/', 0},  {':', 0},  {0xb2, 0}};
  for (const auto &h : hex)
    EXPECT_EQ(val_of_hex(h.c), h.value) << h.c;
}

TEST(Lexer, ScanNumberSaturates) {
  const struct {
    const char *text;
    int value;   // expected value; unused when no digit
    int length;  // -1: no digit, null returned and nothing stored
  } cases[] = {
      {"0", 0, 1},
      {"123x", 123, 3},
      {"007}", 7, 3},
      {"2147483647", INT_MAX, 10},
      {"2147483648", INT_MAX, 10},
      {"99999999999}", INT_MAX, 11},
      {"123456789012345678901234567890", INT_MAX, 30},
      {"x1", 0, -1},
      {"-1", 0, -1},
      {" 1", 0, -1},
      {"", 0, -1},
      {"\xb2", 0, -1},  // superscript two in Latin-1 is no digit
  };
  for (const auto &c : cases) {
    PAT p = reinterpret_cast<PAT>(c.text);
    int v = -42;
    PAT q = scan_number(p, &v);
    if (c.length < 0) {
      EXPECT_EQ(q, nullptr) << c.text;
      EXPECT_EQ(v, -42) << "stored a value for " << c.text;
    } else {
      ASSERT_NE(q, nullptr) << c.text;
      EXPECT_EQ(q - p, c.length) << c.text;
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
