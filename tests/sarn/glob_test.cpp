// glob_to_ere (src/sarn/glob.cpp): the translation table, the badly formed
// globs, and the capacity of the translation buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarn.h"

namespace {

struct GlobCase {
  const char *glob;
  const char *ere;  // null: badly formed
};

std::string translate(const std::string &glob, int *result, std::size_t max_len = SARN_GLOB_MAX) {
  std::vector<char> buf(max_len + 1, '@');
  *result = glob_to_ere(glob.c_str(), buf.data(), max_len);
  return *result == GLOB_OK ? std::string(buf.data()) : std::string();
}

TEST(GlobToEre, TranslationTable) {
  const GlobCase cases[] = {
      {"*.c", ".*\\.c"},
      {"a?b", "a.b"},
      {"[ch]*", "[ch].*"},
      {"file(1).txt", "file\\(1\\)\\.txt"},
      {"a+b", "a\\+b"},
      {"x{1,2}", "x\\{1,2\\}"},
      {"~tmp", "\\~tmp"},
      {"^a$", "\\^a\\$"},
      {"a|b", "a\\|b"},
      {"[!a]b", "[!a]b"},
      {"[^a]b", "[^a]b"},
      {"[a\\]]", "[a\\]]"},
      {"[]a]", "[]a]"},  // the first "]" closes, even straight after "["
      {"[[:digit:]]x", "[[:digit:]]x"},
      {"[*.?]", "[*.?]"},  // nothing inside a bracket expression is changed
      {"\\*", "\\*"},
      {"\\.x", "\\.x"},
      {"a]", "a]"},
      {"<>-,!/ 9", "<>-,!/ 9"},
      {"\xe9\xff", "\xe9\xff"},
      {"", ""},
      {"[abc", nullptr},
      {"[a\\", nullptr},
      {"a\\", nullptr},
      {"\\", nullptr},
      {"[", nullptr},
      {"ok[", nullptr},
  };
  for (const GlobCase &c : cases) {
    int result = 0;
    const std::string ere = translate(c.glob, &result);
    if (c.ere == nullptr) {
      EXPECT_EQ(result, GLOB_BADLY_FORMED) << c.glob;
    } else {
      EXPECT_EQ(result, GLOB_OK) << c.glob;
      EXPECT_EQ(ere, c.ere) << c.glob;
    }
  }
}

TEST(GlobToEre, TranslationFillsTheBufferExactlyOrIsTooLong) {
  // 500 stars translate to exactly the 1000 characters the buffer holds.
  int result = 0;
  std::string ere = translate(std::string(500, '*'), &result, 1000);
  EXPECT_EQ(result, GLOB_OK);
  EXPECT_EQ(ere.size(), 1000u);
  ere = translate(std::string(499, '*') + "ab", &result, 1000);
  EXPECT_EQ(result, GLOB_OK);
  ere = translate(std::string(499, '*') + "abc", &result, 1000);
  EXPECT_EQ(result, GLOB_TOO_LONG);
  // An escape split by the end of the buffer.
  ere = translate(std::string(999, 'a') + ".", &result, 1000);
  EXPECT_EQ(result, GLOB_TOO_LONG);
  // Badly formed wins over too long: the glob has no translation at all.
  ere = translate(std::string(600, '*') + "[", &result, 1000);
  EXPECT_EQ(result, GLOB_BADLY_FORMED);
}

TEST(GlobToEre, NothingIsWrittenPastTheBuffer) {
  // A small buffer inside a larger one: the bytes after it stay untouched.
  for (const char *glob : {"*****", "[abcdefgh]", "\\.\\.\\.\\.", "aaaaaaa", "[abcdefg"}) {
    char space[16];
    std::fill(std::begin(space), std::end(space), '@');
    (void)glob_to_ere(glob, space, 4);  // room for 4 characters and the terminator
    for (std::size_t i = 5; i < sizeof space; ++i)
      EXPECT_EQ(space[i], '@') << glob << " at " << i;
  }
}

}  // namespace
