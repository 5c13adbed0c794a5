// Tessel link lines (src/sarn/tessel.cpp): the table of lines, quoting and
// its budget, escaping byte by byte, and the line that does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarn.h"

namespace {

std::string line_of(const std::string &text, bool open_form) {
  std::vector<char> buf(SARN_PATH_SIZE);
  std::copy(text.begin(), text.end(), buf.begin());
  buf[text.size()] = '\0';
  EXPECT_EQ(make_tessel_line(buf.data(), buf.size(), open_form), TESSEL_OK) << text;
  return buf.data();
}

TEST(TesselLine, TableOfLinks) {
  const struct {
    const char *text;
    bool open_form;
    const char *line;
  } cases[] = {
      {"src/main.c", false, "/*...vsrc\\47\\main\\46\\c:0:*/"},
      {"src/main.c", true, "/*...Vsrc\\47\\main\\46\\c:0:*/"},
      {"my file", false, "/*...vmy\\39\\ file:0:*/"},
      {"it's", false, "/*...vit\\39\\\\39\\s:0:*/"},
      {"x_y-z", false, "/*...vx_y\\45\\z:0:*/"},
      {"", false, "/*...v:0:*/"},
      {"a\tb", false, "/*...va\\39\\\\9\\b:0:*/"},
      {"d0\xc8", false, "/*...vd0\\200\\:0:*/"},
      {"D:/SRC/X.H", false, "/*...vD\\58\\\\47\\SRC\\47\\X\\46\\H:0:*/"},
      {"\x01\x7f\xff", false, "/*...v\\1\\\\127\\\\255\\:0:*/"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(line_of(c.text, c.open_form), c.line) << c.text;
}

TEST(TesselQuote, BudgetEdges) {
  // 1998 ordinary characters and one blank need exactly 2000; 1999
  // characters with two blanks need 2001.
  const std::string fits = std::string(1998, 'a') + " ";
  const std::string over = std::string(1997, 'a') + "  ";
  std::vector<char> dst(2001 + 16, '@');
  EXPECT_EQ(enquote_tessel_fn(fits.c_str(), dst.data(), 2000), 1);
  EXPECT_EQ(std::string(dst.data()), std::string(1998, 'a') + "' ");
  EXPECT_EQ(enquote_tessel_fn(over.c_str(), dst.data(), 2000), 0);
  // A pair needs two: with one character left it fails, it does not split.
  EXPECT_EQ(enquote_tessel_fn("ab'", dst.data(), 3), 0);
  EXPECT_EQ(enquote_tessel_fn("ab'", dst.data(), 4), 1);
  EXPECT_STREQ(dst.data(), "ab''");
  EXPECT_EQ(enquote_tessel_fn("", dst.data(), 0), 1);
  EXPECT_STREQ(dst.data(), "");
  EXPECT_EQ(enquote_tessel_fn("a", dst.data(), 0), 0);
  for (std::size_t i = 2001; i < dst.size(); ++i)
    EXPECT_EQ(dst[i], '@');
}

TEST(TesselEscape, NumbersAndLengths) {
  const struct {
    unsigned n;
    const char *digits;
  } nums[] = {{0, "0"}, {9, "9"}, {10, "10"}, {100, "100"}, {255, "255"}, {4294967295u, "4294967295"}};
  for (const auto &c : nums) {
    char buf[16];
    char *end = print_num(buf, c.n);
    EXPECT_EQ(std::string(buf, end), c.digits);
  }
  // put_str_length agrees with what put_str writes, for every byte value.
  std::string all;
  for (int b = 1; b < 256; ++b)
    all += static_cast<char>(b);
  std::vector<char> out(all.size() * 5 + 1);
  char *end = put_str(out.data(), all.c_str());
  EXPECT_EQ(static_cast<std::size_t>(end - out.data()), put_str_length(all.c_str()));
  // 26 + 26 letters, 10 digits, "_" and the blank stay; 191 bytes become numbers.
  std::size_t backslashes = 0;
  for (char *p = out.data(); p < end; ++p)
    backslashes += *p == '\\' ? 1 : 0;
  EXPECT_EQ(backslashes, 191u * 2);
}

TEST(TesselLine, LineThatDoesNotFitLeavesTheTextUnchanged) {
  // Each "/" escapes to 4 characters: 6 + 4n + 5 characters and a terminator.
  const std::size_t size = 64;
  const std::size_t n_fit = (size - 12) / 4;  // 13 slashes: 63 bytes
  for (std::size_t n : {n_fit, n_fit + 1}) {
    std::vector<char> buf(size + 8, '@');
    const std::string text(n, '/');
    std::copy(text.begin(), text.end(), buf.begin());
    buf[n] = '\0';
    const int r = make_tessel_line(buf.data(), size, false);
    if (n == n_fit) {
      EXPECT_EQ(r, TESSEL_OK);
      EXPECT_EQ(std::string(buf.data()).size(), size - 1);
    } else {
      EXPECT_EQ(r, TESSEL_TOO_LONG);
      EXPECT_EQ(std::string(buf.data()), text);
    }
    for (std::size_t i = size; i < buf.size(); ++i)
      EXPECT_EQ(buf[i], '@');
  }
  std::vector<char> buf(SARN_PATH_SIZE);
  const std::string blanks(SARN_TESSEL_QUOTE_BUDGET / 2 + 1, ' ');
  std::copy(blanks.begin(), blanks.end(), buf.begin());
  EXPECT_EQ(make_tessel_line(buf.data(), buf.size(), false), TESSEL_QUOTE_FAILED);
}

}  // namespace
