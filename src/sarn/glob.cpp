// glob.cpp: glob_to_ere, the translation of a UNIX-style glob into the
// engine's extended regular expressions.
//
// One pass over the glob with no look-ahead beyond an escaped character:
// "*" becomes ".*", "?" becomes ".", the ten characters $ ( ) + . ^ { | } ~
// are escaped with a backslash, a "\" is copied with the character after it,
// a bracket expression is copied unchanged up to its first "]" (an escaped
// "]" inside it does not close it), everything else passes unchanged. The
// result is not anchored (the basename test demands a whole match) and case
// is left to the engine. A glob is badly formed when a "[" has no closing
// "]" or a backslash is its last character. Each glob character yields at
// most two output characters, so the cost is linear. Covered by
// tests/sarn/glob_test.cpp.
#include <cstring>

#include "sarn.h"

namespace {

// Writes into the caller's buffer and never past its capacity; once a
// character does not fit, the rest is only scanned, so that a badly formed
// glob is still told apart from one that is merely too long.
struct GLOB_OUT {
  char *buf;
  std::size_t max_len;
  std::size_t len;
  bool overflow;

  void put(char c) {
    if (len < max_len)
      buf[len++] = c;
    else
      overflow = true;
  }
};

bool needs_escape(char c) {
  return c != '\0' && std::strchr("$()+.^{|}~", c) != nullptr;
}

}  // namespace

// Decision: a translation longer than max_len characters (1000, 250 on
// non-UNIX) is refused as GLOB_TOO_LONG, and main ends the run with
// "UNIX glob too long". A glob that is both badly formed and too long is
// reported as badly formed.
int glob_to_ere(const char *glob, char *ere, std::size_t max_len) {
  GLOB_OUT out{ere, max_len, 0, false};
  const char *p = glob;
  while (*p != '\0') {
    const char c = *p++;
    if (c == '*') {
      out.put('.');
      out.put('*');
    } else if (c == '?') {
      out.put('.');
    } else if (c == '\\') {
      if (*p == '\0')
        return GLOB_BADLY_FORMED;
      out.put(c);
      out.put(*p++);
    } else if (c == '[') {
      out.put(c);
      for (;;) {
        const char d = *p++;
        if (d == '\0')
          return GLOB_BADLY_FORMED;
        out.put(d);
        if (d == ']')
          break;
        if (d == '\\') {
          if (*p == '\0')
            return GLOB_BADLY_FORMED;
          out.put(*p++);
        }
      }
    } else if (needs_escape(c)) {
      out.put('\\');
      out.put(c);
    } else {
      out.put(c);
    }
  }
  if (out.overflow)
    return GLOB_TOO_LONG;
  ere[out.len] = '\0';
  return GLOB_OK;
}
