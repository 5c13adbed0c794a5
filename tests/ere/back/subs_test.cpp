// ere_subs_with: the subject with one match replaced by a template.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ere.h"

namespace {

struct SUBS_CASE {
  const char *subject;
  int offset, length;
  int n_subs;  // -1: no ERE_SUBS passed
  ERE_SUB spans[3];
  const char *with;
  int max_len;
  const char *expect;  // the result, or "code N"
};

const SUBS_CASE subs_cases[] = {
    {"hello world", 6, 5, -1, {}, "there", 100, "hello there"},
    {"abc", 1, 1, -1, {}, "", 100, "ac"},
    {"abc", 1, 0, -1, {}, "X", 100, "aXbc"},
    {"ab", 0, 2, 2, {{0, 1}, {1, 1}}, "\\2\\1", 100, "ba"},
    {"ab", 0, 2, 2, {{0, 1}, {1, 1}}, "\\3", 100, "code 23"},
    {"ab", 0, 2, 2, {{0, 1}, {1, 1}}, "x\\", 100, "code 22"},
    {"ab", 0, 2, -1, {}, "\\1", 100, "code 23"},  // no record given
    {"ab", 0, 2, 0, {}, "\\1", 100, "code 23"},
    {"ab", 0, 2, -1, {}, "\\\\", 100, "\\"},
    {"ab", 0, 2, -1, {}, "\\0", 100, "0"},
    {"ab", 0, 2, -1, {}, "\\n", 100, "n"},
    {"ab", 0, 2, 1, {{1, 0}}, "[\\1]", 100, "[]"},  // an empty span adds nothing
    // Spans are taken from the subject, also outside the match.
    {"key=value", 4, 5, 1, {{0, 3}}, "<\\1>", 100, "key=<key>"},
    // The maximum: before the match, each piece, and the rest are checked.
    {"abc", 1, 1, -1, {}, "XY", 4, "aXYc"},
    {"abc", 1, 1, -1, {}, "XYZ", 4, "code 24"},
    {"abc", 3, 0, -1, {}, "", 2, "code 24"},
    {"abcdef", 1, 1, -1, {}, "", 4, "code 24"},
    {"ab", 0, 2, 1, {{0, 2}}, "\\1\\1", 3, "code 24"},
    {"", 0, 0, -1, {}, "", 0, ""},
};

TEST(Subs, TableOfTemplates) {
  for (const SUBS_CASE &c : subs_cases) {
    ERE_SUBS s;
    s.n_subs = c.n_subs < 0 ? 0 : c.n_subs;
    for (int i = 0; i < 3; ++i)
      s.spans[i] = c.spans[i];
    std::string buf(static_cast<std::size_t>(c.max_len) + 1 + 8, '#');  // 8 guard bytes
    int err = -1;
    int r = ere_subs_with(c.subject, c.offset, c.length, c.n_subs < 0 ? nullptr : &s, c.with, buf.data(), c.max_len,
                          &err);
    std::string got = r ? std::string(buf.c_str()) : "code " + std::to_string(err);
    EXPECT_EQ(got, c.expect) << c.subject << " with '" << c.with << "'";
    if (r) {
      EXPECT_EQ(err, -1) << "the code is written only on failure";
    }
    EXPECT_EQ(buf.substr(static_cast<std::size_t>(c.max_len) + 1), std::string(8, '#')) << "written past the buffer";
  }
}

// A result of exactly the maximum is terminated in the byte after it.
TEST(Subs, ResultOfExactlyTheMaximumLength) {
  char buf[6];
  std::memset(buf, '#', sizeof buf);
  int err = 0;
  ASSERT_EQ(ere_subs_with("abc", 1, 1, nullptr, "XYZ", buf, 5, &err), 1);
  EXPECT_STREQ(buf, "aXYZc");
  EXPECT_EQ(ere_subs_with("abc", 1, 1, nullptr, "XYZW", buf, 5, &err), 0);
  EXPECT_EQ(err, ERE_ERR_SUBS_TOO_LONG);
}

// After a match operation: the spans it filled drive the template.
TEST(Subs, WithTheSpansOfAMatch) {
  int err;
  ERE *e = ere_compile("([a-z]+)\\.([a-z]+)", 0, &err);
  ASSERT_NE(e, nullptr);
  ERE_SUBS s;
  int o, l;
  ASSERT_EQ(ere_match_fwd(e, 0, "see main.c now", 0, &o, &l, &s), 1);
  char buf[64];
  ASSERT_EQ(ere_subs_with("see main.c now", o, l, &s, "\\2.\\1", buf, 63, &err), 1);
  EXPECT_STREQ(buf, "see c.main now");
  ere_discard(e);
}

}  // namespace
