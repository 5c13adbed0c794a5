// subs.cpp: ere_subs_with, the subject with one match replaced by a template.
//
// The result is the subject before the match, the expanded template, and the
// subject after the match, built in the caller's buffer of max_len characters
// plus a NUL. In the template \1 to \9 stand for the spans of the ERE_SUBS
// (offsets from the start of the subject), a backslash before any other
// character for that character (so \\ is one backslash, \0 the digit 0), and
// every other character for itself. Every piece is checked against max_len
// before it is written, so the buffer is never written past. The match and
// the spans the template reads lie within the subject (a precondition that
// ere.h states, asserted where NDEBUG is not set).
//
// Cost: linear in the length of the result.
//
// Tests: tests/ere/back/subs_test.cpp.
#include <cstring>

#include "ere_internal.h"

int ere_subs_with(const char *subject, int offset, int length, const ERE_SUBS *subs, const char *with, char *out,
                  int max_len, int *err) {
  ERE_ASSERT(subject != nullptr && with != nullptr && out != nullptr && err != nullptr && max_len >= 0);
  ERE_ASSERT(length >= 0 && ere_within(subject, offset) && ere_within(subject, static_cast<long long>(offset) + length));
  if (offset > max_len) {
    *err = ERE_ERR_SUBS_TOO_LONG;
    return 0;
  }
  std::memcpy(out, subject, static_cast<std::size_t>(offset));
  int n = offset;
  const char *t = with;
  while (*t != '\0') {
    const char *piece = t;
    int piece_len = 1;
    if (*t == '\\') {
      char d = t[1];
      if (d == '\0') {
        *err = ERE_ERR_SUBS_BACKSLASH;
        return 0;
      }
      if (d >= '1' && d <= '9') {
        int k = d - '1';
        if (subs == nullptr || k >= subs->n_subs) {
          *err = ERE_ERR_SUBS_BACKREF;
          return 0;
        }
        piece = subject + subs->spans[k].offset;
        piece_len = subs->spans[k].length;
        ERE_ASSERT(piece_len >= 0 && ere_within(subject, subs->spans[k].offset) &&
                   ere_within(subject, static_cast<long long>(subs->spans[k].offset) + piece_len));
      } else {
        piece = t + 1;
      }
      t += 2;
    } else {
      ++t;
    }
    if (piece_len > max_len - n) {
      *err = ERE_ERR_SUBS_TOO_LONG;
      return 0;
    }
    std::memcpy(out + n, piece, static_cast<std::size_t>(piece_len));
    n += piece_len;
  }
  const char *rest = subject + offset + length;
  int rest_len = static_cast<int>(std::strlen(rest));
  if (rest_len > max_len - n) {
    *err = ERE_ERR_SUBS_TOO_LONG;
    return 0;
  }
  std::memcpy(out + n, rest, static_cast<std::size_t>(rest_len));
  out[n + rest_len] = '\0';
  return 1;
}
