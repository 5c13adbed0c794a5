// tessel.cpp: Tessel link lines, "/*...v<name>:0:*/" ("/*...V" for the open
// form), the lines a folding editor reads as folds pointing at a file.
//
// The name is the formatted text (already in forward slashes), first quoted
// (enquote_tessel_fn: an apostrophe before every blank, tab and apostrophe,
// within a budget of 2000 characters, 500 on non-UNIX) and then escaped
// (put_str: letters, digits, "_" and the blank as they are, every other byte
// as "\<decimal>\"), so the finished name holds no punctuation at all:
//   src/main.c  ->  /*...vsrc\47\main\46\c:0:*/
//   it's        ->  /*...vit\39\\39\s:0:*/
// Escaping can make the name up to five times as long as the quoted text;
// make_tessel_line measures the line first and refuses one that does not fit
// the formatted-text buffer (decision: the output stage reports it as "link
// line too long" and skips the entry), so nothing is ever written past it.
// Linear in the length of the text. Covered by tests/sarn/tessel_test.cpp.
#include <cstring>

#include "sarn.h"

namespace {

constexpr char TESSEL_MARKER[] = "/*...v";
constexpr char TESSEL_MARKER_OPEN[] = "/*...V";
constexpr char TESSEL_TRAILER[] = ":0:*/";
constexpr std::size_t TESSEL_MARKER_LEN = sizeof TESSEL_MARKER - 1;
constexpr std::size_t TESSEL_TRAILER_LEN = sizeof TESSEL_TRAILER - 1;

bool is_plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == ' ';
}

std::size_t digits_of(unsigned n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

int enquote_tessel_fn(const char *src, char *dst, unsigned budget) {
  for (const char *p = src; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\'') {
      if (budget < 2)
        return 0;
      *dst++ = '\'';
      *dst++ = *p;
      budget -= 2;
    } else {
      if (budget == 0)
        return 0;
      *dst++ = *p;
      budget -= 1;
    }
  }
  *dst = '\0';
  return 1;
}

char *print_num(char *out, unsigned n) {
  if (n == 0) {
    *out++ = '0';
    return out;
  }
  char scratch[10];  // the digits of any 32-bit unsigned, least significant first
  int k = 0;
  while (n != 0) {
    scratch[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  while (k > 0)
    *out++ = scratch[--k];
  return out;
}

char *put_char(char *out, int c) {
  const auto byte = static_cast<unsigned char>(c);
  if (is_plain(byte)) {
    *out++ = static_cast<char>(byte);
    return out;
  }
  *out++ = '\\';
  out = print_num(out, byte);
  *out++ = '\\';
  return out;
}

char *put_str(char *out, const char *s) {
  for (; *s != '\0'; ++s)
    out = put_char(out, *s);
  return out;
}

std::size_t put_str_length(const char *s) {
  std::size_t n = 0;
  for (; *s != '\0'; ++s) {
    const auto byte = static_cast<unsigned char>(*s);
    n += is_plain(byte) ? 1 : 2 + digits_of(byte);
  }
  return n;
}

int make_tessel_line(char *text, std::size_t size, bool open_form) {
  char quoted_name[SARN_TESSEL_QUOTE_BUDGET + 1];  // one byte larger than its budget
  if (!enquote_tessel_fn(text, quoted_name, SARN_TESSEL_QUOTE_BUDGET))
    return TESSEL_QUOTE_FAILED;
  const std::size_t line_len =
      TESSEL_MARKER_LEN + put_str_length(quoted_name) + TESSEL_TRAILER_LEN;
  if (line_len + 1 > size)
    return TESSEL_TOO_LONG;
  std::memcpy(text, open_form ? TESSEL_MARKER_OPEN : TESSEL_MARKER, TESSEL_MARKER_LEN);
  char *end = put_str(text + TESSEL_MARKER_LEN, quoted_name);
  std::memcpy(end, TESSEL_TRAILER, TESSEL_TRAILER_LEN + 1);
  return TESSEL_OK;
}
