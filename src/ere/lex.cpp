// lex.cpp: the pattern lexer. It keeps no state and builds no token list:
// the parser holds a position in the NUL-terminated pattern and asks for the
// code of the token that starts there (thisch) and for the position just
// after it (nextch). Every token, whatever its length in the text, is one int
// code (see the TOK_ constants in ere_internal.h):
//
//   0              the end; also an escape of value 0 (a lone trailing "\",
//                  "\x0", "\x00")
//   1 to 255       a literal character, written plainly or as an escape
//   -1 to -23      . \w \W \d \D \s \S [ ] ( ) { } ? + * | ^ $ \< \> \B \y
//                  ("\`" is ^ and "\'" is $)
//   -998 to -746   a run of n ordinary characters (3 <= n <= 255) gives
//                  tok_string(n - 1), n - 1001: a string of its first n - 1
//                  characters; the last character of the run is lexed on its
//                  own, so in "abc*" the star applies to "c" alone
//   1000 to 1255   ~c: any character except c, tok_nchar(c)
//   -2000 to -1992 \1 to \9, tok_back(0) to tok_back(8)
//
// The codes that carry a value are made by tok_string, tok_nchar and tok_back
// and read by their decoders (ere_internal.h), whose static_asserts keep the
// ranges apart.
//
// The metacharacters are the 17 characters \.[](){}?+*|^$<>~ ; "<" and ">"
// end a run but stand alone as ordinary characters. "\b" is a backspace, never
// a boundary ("\y" is). There are no octal escapes: "\0" is the digit 0.
//
// Cost: thisch and nextch look at most three characters ahead, except over a
// run of ordinary characters, which they scan up to 255 characters ahead (a
// run of 300 lexes as strings of 254 and 45 characters and a single one).
// Nothing is allocated and nothing ever steps past the terminating NUL.
//
// Tests: tests/ere/front/lex_test.cpp.
#include <climits>

#include "ere_internal.h"

namespace {

constexpr bool is_meta(int c) {
  switch (c) {
    case '\\': case '.': case '[': case ']': case '(': case ')': case '{': case '}':
    case '?': case '+': case '*': case '|': case '^': case '$': case '<': case '>':
    case '~':
      return true;
    default:
      return false;
  }
}

constexpr bool is_hex(int c) { return my_isxdigit(c); }

// The operator a backslash followed by c stands for, or 0 when "\c" is a
// plain escape. Back-references are handled by the caller.
constexpr int backslash_operator(int c) {
  switch (c) {
    case '`': return TOK_START;
    case '\'': return TOK_END_ANCHOR;
    case '<': return TOK_WORD_START;
    case '>': return TOK_WORD_END;
    case 'B': return TOK_NBOUNDARY;
    case 'y': return TOK_BOUNDARY;
    case 'w': return TOK_WORD;
    case 'W': return TOK_NWORD;
    case 'd': return TOK_DIGIT;
    case 'D': return TOK_NDIGIT;
    case 's': return TOK_SPACE;
    case 'S': return TOK_NSPACE;
    default: return 0;
  }
}

// The code of a single-character operator, or 0 for any other character.
constexpr int single_operator(int c) {
  switch (c) {
    case '(': return TOK_LPAREN;
    case ')': return TOK_RPAREN;
    case '*': return TOK_STAR;
    case '+': return TOK_PLUS;
    case '.': return TOK_DOT;
    case '?': return TOK_QUERY;
    case '[': return TOK_LBRACKET;
    case ']': return TOK_RBRACKET;
    case '^': return TOK_START;
    case '$': return TOK_END_ANCHOR;
    case '{': return TOK_LBRACE;
    case '|': return TOK_BAR;
    case '}': return TOK_RBRACE;
    default: return 0;
  }
}

// "~\" with the backslash last in the pattern would make the token 1000 and
// put the position after it beyond the terminator. Such a "~" is lexed as a
// literal "~", and the backslash after it then lexes as the end (like any
// lone trailing backslash): "a~\" is the same pattern as "a~".
constexpr bool tilde_before_trailing_backslash(PAT p) { return p[1] == '\\' && p[2] == '\0'; }

}  // namespace

int val_of_hex(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 0;
}

int escaped(PAT p) {
  switch (p[0]) {
    case 'x':
      if (!is_hex(p[1]))
        return 'x';
      if (!is_hex(p[2]))
        return val_of_hex(p[1]);
      return 16 * val_of_hex(p[1]) + val_of_hex(p[2]);
    case 'b': return 8;
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return p[0];  // the character itself; NUL gives 0, the end
  }
}

PAT past_escaped(PAT p) {
  if (p[0] == '\0')  // a backslash that ends the pattern: stay on the NUL
    return p;
  if (p[0] == 'x' && is_hex(p[1]))
    return is_hex(p[2]) ? p + 3 : p + 2;
  return p + 1;
}

int boring_string(PAT p) {
  int n = 0;
  while (n < 255 && p[n] != '\0' && !is_meta(p[n]))
    ++n;
  return n;
}

int thisch(PAT p) {
  int c = p[0];
  if (int op = single_operator(c))
    return op;
  if (c == '\\') {
    int c2 = p[1];
    if (c2 >= '1' && c2 <= '9')
      return tok_back(c2 - '1');
    if (int op = backslash_operator(c2))
      return op;
    return escaped(p + 1);
  }
  if (c == '~') {
    if (p[1] == '\0' || tilde_before_trailing_backslash(p))
      return '~';
    if (p[1] == '\\')
      return tok_nchar(escaped(p + 2));
    return tok_nchar(p[1]);
  }
  int n = boring_string(p);
  if (n > 2)
    return tok_string(n - 1);
  return c;
}

PAT nextch(PAT p) {
  int c = p[0];
  if (c == '\0')  // callers never ask, but never step past the terminator
    return p;
  if (single_operator(c))
    return p + 1;
  if (c == '\\') {
    int c2 = p[1];
    if ((c2 >= '1' && c2 <= '9') || c2 == '`' || c2 == '\'' || c2 == '<' || c2 == '>' ||
        c2 == 'B' || c2 == 'W' || c2 == 'w' || c2 == 'y')
      return p + 2;
    return past_escaped(p + 1);  // \d \D \s \S and plain escapes
  }
  if (c == '~') {
    if (p[1] == '\0' || tilde_before_trailing_backslash(p))
      return p + 1;
    if (p[1] == '\\')
      return past_escaped(p + 2);
    return p + 2;
  }
  int n = boring_string(p);
  return n > 2 ? p + (n - 1) : p + 1;
}

// Counts are not bounded by the syntax, but an int is: a run of digits whose
// value does not fit saturates at INT_MAX (never a wrapped count), so
// "a{99999999999}" asks for INT_MAX copies and the machine refuses it as too
// complex.
PAT scan_number(PAT p, int *value) {
  if (!my_isdigit(p[0]))
    return nullptr;
  int v = 0;
  while (my_isdigit(p[0])) {
    int d = p[0] - '0';
    v = (v > (INT_MAX - d) / 10) ? INT_MAX : v * 10 + d;
    ++p;
  }
  *value = v;
  return p;
}
