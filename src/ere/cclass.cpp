// cclass.cpp: bracket expressions. The parser hands compile_cclass the
// position just after a "["; it reads up to and including the closing "]" with
// a lexer of its own (cclass_thisch, cclass_nextch, find_posix) and builds a
// 32-byte set, one bit per byte value, that becomes the payload of a
// MATCH_CCLASS node and later of a class edge of the machine.
//
// Grammar (one pass, left to right; the first error met is the one reported):
//
//   class   := [ "^" ] item* "]"          "^" negates only in the first place
//   item    := member [ "-" member ]...   ranges chain: [a-c-e] is a to e
//            | "[:" name ":]"             one of the 11 POSIX classes
//   member  := any byte but NUL, "]", "-" | "\" escape | "[" not before . = :
//
// "]" right after "[" (or "[^") closes an empty class, so a "]" member is
// written "\]". Inside brackets every escape is a plain character ("\w" is w).
// "[." gives ERE_ERR_COLLATING, "[=" ERE_ERR_EQUIVALENCE, "[:" without a known
// name and ":]" ERE_ERR_BAD_POSIX_CLASS, a "-" with no member before it
// ERE_ERR_RANGE_SPECIFIER, the end of the pattern ERE_ERR_UNFINISHED_CCLASS.
// A range whose end is not a member (the end of the pattern, "]", a POSIX
// class, "[.", "[=", a bad "[:", "-" or "^") is refused with
// ERE_ERR_UNFINISHED_RANGE, rather than ranging from a negative start;
// "[a-[:digit:]]" thus gives 4, met at the "[" before the class is looked at.
//
// ERE_INSENSITIVE: the caller lowers the subject, so the set must hold the
// lower-case form of whatever it holds. Under the flag the whole member set is
// folded once the class is read and before it is negated: each of A-Z that is
// a member is replaced by its lower-case letter. So [A-Z] and [[:upper:]] hold
// a-z, [^A-Z] holds everything but a-z (and NUL), and [AbZ] holds a, b and z
// and neither A nor Z. Ranges are taken between the values as written.
//
// Cost: linear in the class text; a POSIX class calls its predicate for all
// 256 values. One allocation of 32 bytes, freed again on every failure.
//
// Tests: tests/ere/front/cclass_test.cpp.
#include <cstring>

#include "ere_internal.h"

namespace {

// posix_cclass holds function pointers; the predicates are constexpr
// functions of ere_internal.h, wrapped here.
bool pred_alnum(int c) { return my_isalnum(c); }
bool pred_alpha(int c) { return my_isalpha(c); }
bool pred_blank(int c) { return my_isblank(c); }
bool pred_cntrl(int c) { return my_iscntrl(c); }
bool pred_digit(int c) { return my_isdigit(c); }
bool pred_lower(int c) { return my_islower(c); }
bool pred_print(int c) { return my_isprint(c); }
bool pred_punct(int c) { return my_ispunct(c); }
bool pred_space(int c) { return my_isspace(c); }
bool pred_upper(int c) { return my_isupper(c); }
bool pred_xdigit(int c) { return my_isxdigit(c); }

constexpr bool is_posix_code(int t) {
  return t >= ctok_posix(0) && t < ctok_posix(N_POSIX_CCLASS);
}

// A token that can stand in a range: a literal member.
constexpr bool is_member(int t) { return t >= 1 && t <= 255; }

// Under ERE_INSENSITIVE: every A-Z member becomes its a-z letter.
void fold_cclass(unsigned char *set) {
  for (int c = 'A'; c <= 'Z'; ++c) {
    if (cclass_has(set, c)) {
      set[c / 8] &= static_cast<unsigned char>(~bits[c % 8]);
      cclass_add(set, fold_char(c));
    }
  }
}

unsigned char *refuse(unsigned char *set, int *err, int code) {
  ere_free(set);
  *err = code;
  return nullptr;
}

}  // namespace

const POSIX_CCLASS posix_cclass[N_POSIX_CCLASS] = {
    {5, "alnum", pred_alnum}, {5, "alpha", pred_alpha}, {5, "blank", pred_blank},
    {5, "cntrl", pred_cntrl}, {5, "digit", pred_digit}, {5, "lower", pred_lower},
    {5, "print", pred_print}, {5, "punct", pred_punct}, {5, "space", pred_space},
    {5, "upper", pred_upper}, {6, "xdigit", pred_xdigit},
};

int find_posix(PAT p) {
  if (p[0] != '[')
    return p[0];
  if (p[1] == '.')
    return CTOK_COLLATING;
  if (p[1] == '=')
    return CTOK_EQUIVALENCE;
  if (p[1] != ':')
    return '[';
  PAT name = p + 2;
  for (int i = 0; i < N_POSIX_CCLASS; ++i) {
    const POSIX_CCLASS &row = posix_cclass[i];
    // strncmp stops at the pattern's NUL, so nothing past it is read.
    if (std::strncmp(reinterpret_cast<const char *>(name), row.name, row.len) == 0 &&
        name[row.len] == ':' && name[row.len + 1] == ']')
      return ctok_posix(i);
  }
  return CTOK_BAD_POSIX;
}

int cclass_thisch(PAT p) {
  switch (p[0]) {
    case '\0': return CTOK_END;
    case '-': return CTOK_RANGE;
    case '\\': return escaped(p + 1);  // value 0 (a trailing "\", "\x00"): unfinished
    case ']': return CTOK_RBRACKET;
    case '^': return CTOK_CARET;
    default: return find_posix(p);
  }
}

PAT cclass_nextch(PAT p) {
  if (p[0] == '\0')
    return p;
  if (p[0] == '\\')
    return past_escaped(p + 1);
  int t = find_posix(p);
  if (is_posix_code(t))
    return p + posix_cclass[ctok_posix_row(t)].len + 4;
  return p + 1;
}

void invert_cclass(unsigned char *set) {
  for (int i = 0; i < CCLASS_BYTES; ++i)
    set[i] = static_cast<unsigned char>(~set[i]);
}

unsigned char *compile_cclass(PAT p, PAT *stop, int flags, int *err) {
  auto *set = static_cast<unsigned char *>(ere_malloc(CCLASS_BYTES));
  if (!set) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  std::memset(set, 0, CCLASS_BYTES);

  bool negated = false;
  if (cclass_thisch(p) == CTOK_CARET) {
    negated = true;
    p = cclass_nextch(p);
  }

  int previous = -1;  // the member written last, as written; -1: none
  for (;;) {
    int t = cclass_thisch(p);
    if (t == CTOK_END)
      return refuse(set, err, ERE_ERR_UNFINISHED_CCLASS);
    if (t == CTOK_RBRACKET)
      break;
    if (is_posix_code(t)) {
      const POSIX_CCLASS &row = posix_cclass[ctok_posix_row(t)];
      for (int c = 0; c < 256; ++c)
        if (row.pred(c))
          cclass_add(set, c);
      previous = -1;
      p = cclass_nextch(p);
      continue;
    }
    if (t == CTOK_BAD_POSIX)
      return refuse(set, err, ERE_ERR_BAD_POSIX_CLASS);
    if (t == CTOK_EQUIVALENCE)
      return refuse(set, err, ERE_ERR_EQUIVALENCE);
    if (t == CTOK_COLLATING)
      return refuse(set, err, ERE_ERR_COLLATING);
    if (t == CTOK_RANGE) {
      if (previous < 0)
        return refuse(set, err, ERE_ERR_RANGE_SPECIFIER);
      p = cclass_nextch(p);
      int e = cclass_thisch(p);
      if (!is_member(e))
        return refuse(set, err, ERE_ERR_UNFINISHED_RANGE);
      for (int c = previous + 1; c <= e; ++c)
        cclass_add(set, c);
      previous = e;
      p = cclass_nextch(p);
      continue;
    }
    int c = (t == CTOK_CARET) ? '^' : t;  // "^" after the first place is literal
    cclass_add(set, c);
    previous = c;
    p = cclass_nextch(p);
  }

  if (flags & ERE_INSENSITIVE)
    fold_cclass(set);
  if (negated)
    invert_cclass(set);
  set[0] &= static_cast<unsigned char>(~bits[0]);  // NUL is never a member
  *stop = p + 1;
  return set;
}
