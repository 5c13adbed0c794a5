// Matches near and past INT_MAX on a subject of 2^31 + 399 bytes, made of
// one block of 2 MiB of c's mapped again and again and two blocks of its own
// at the end (a few MiB of memory in all): the back-reference backtracker of
// src/ere/match.cpp keeps its positions as sizes (a group that opens past
// INT_MAX is read back right), its answers that fit an int are exact, and it
// refuses with ERE_TOO_LONG, storing nothing, exactly what the automaton and
// the simulation with spans refuse for the same pattern without the
// back-reference; the simulation of src/ere/spans.cpp gives exact spans next
// to INT_MAX, with and without the fast path.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "ere_internal.h"
#include "spans_text.h"

namespace {

constexpr std::size_t CHUNK = std::size_t{2} << 20;
constexpr std::size_t TWO_31 = std::size_t{1} << 31;
constexpr std::size_t N_CHUNKS = TWO_31 / CHUNK;  // the tail chunk starts at 2^31
constexpr std::size_t LAST = std::size_t{INT_MAX};

// The subject: c's, with b at INT_MAX - 1 and INT_MAX, y at INT_MAX + 300
// and INT_MAX + 301, the NUL at INT_MAX + 400.
struct LONG_SUBJECT {
  char *region = nullptr;
  std::size_t total = CHUNK * (N_CHUNKS + 1);

  // A chunk of c's from a memfd, with `bytes` written at `at` within it.
  static int chunk_file(const char *name, std::size_t at, const std::string &bytes) {
    int fd = memfd_create(name, 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(CHUNK)) != 0)
      return -1;
    char *w = static_cast<char *>(mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (w == MAP_FAILED)
      return -1;
    std::memset(w, 'c', CHUNK);
    std::memcpy(w + at, bytes.data(), bytes.size());
    munmap(w, CHUNK);
    return fd;
  }

  bool make() {
    int fc = chunk_file("sarn-c", 0, "");
    int fe = chunk_file("sarn-end", CHUNK - 2, "bb");
    std::string tail(400, 'c');
    tail[299] = tail[300] = 'y';
    tail[399] = '\0';
    int ft = chunk_file("sarn-tail", 0, tail);
    if (fc < 0 || fe < 0 || ft < 0)
      return false;
    void *r = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED)
      return false;
    region = static_cast<char *>(r);
    for (std::size_t i = 0; i <= N_CHUNKS; ++i) {
      int fd = i < N_CHUNKS - 1 ? fc : i == N_CHUNKS - 1 ? fe : ft;
      if (mmap(region + i * CHUNK, CHUNK, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
        return false;
    }
    close(fc);
    close(fe);
    close(ft);
    return true;
  }
  ~LONG_SUBJECT() {
    if (region != nullptr)
      munmap(region, total);
  }
};

constexpr int AT_3 = INT_MAX - 3;

// One operation as text: 0 ere_match, 1 ere_match_fwd, 2 ere_match_bwd;
// with or without spans; optionally with the fast path's first allocation
// failed on a fresh handle.
std::string run(const char *pattern, int op, bool spans, int at, bool no_fast_path, const char *s) {
  int err;
  if (no_fast_path)
    ere_test_fail_alloc(0);
  ERE *e = ere_compile(pattern, 0, &err);
  if (e == nullptr)
    return "compile error";
  if (no_fast_path)
    ere_test_fail_alloc(1);
  ERE_SUBS subs = marked();
  int o = -9, l = -9, r;
  std::string got;
  switch (op) {
  case 0:
    r = ere_match(e, 0, s, at, spans ? &subs : nullptr);
    got = spans_text(r, subs);
    break;
  case 1:
    r = ere_match_fwd(e, 0, s, at, &o, &l, spans ? &subs : nullptr);
    got = found_text(r, o, l, subs);
    break;
  default:
    r = ere_match_bwd(e, 0, s, at, &o, &l, spans ? &subs : nullptr);
    got = found_text(r, o, l, subs);
    break;
  }
  ere_test_fail_alloc(0);
  ere_discard(e);
  return got;
}

TEST(LongSubject, BackReferencesPastIntMax) {
  if (sizeof(void *) < 8)
    GTEST_SKIP() << "needs a 64-bit address space";
  LONG_SUBJECT subject;
  if (!subject.make())
    GTEST_SKIP() << "no room for the mapping";
  const char *s = subject.region;
  ASSERT_EQ(s[LAST - 2], 'c');
  ASSERT_EQ(s[LAST - 1], 'b');
  ASSERT_EQ(s[LAST], 'b');
  ASSERT_EQ(s[LAST + 300], 'y');
  ASSERT_EQ(s[LAST + 301], 'y');
  ASSERT_EQ(s[LAST + 400], '\0');

  const std::string no_spans = " n_subs -7";
  const std::string refused = "-2 n_subs -7";
  const std::string twice = std::to_string(INT_MAX - 1) + ",2";
  const struct {
    const char *pattern;
    int op;
    bool spans;
    int at;
    std::string expect;
  } cases[] = {
      // The group opens at INT_MAX + 300 and is read back there.
      {"[^y]*(y)\\1", 0, false, AT_3, "305" + no_spans},
      {"[^y]*(y)\\1", 0, true, AT_3, refused},  // its span would lie past INT_MAX
      {"[^y]*(y)\\1c", 0, false, AT_3, "306" + no_spans},
      {"(c*)(b)\\2", 0, false, AT_3, "4" + no_spans},
      {"(c*)(b)\\2", 0, true, AT_3, refused},  // ends at INT_MAX + 1
      {"(c*)\\1(b)", 0, true, AT_3, "3 n_subs 2 (" + std::to_string(AT_3) + ",1) (" + std::to_string(INT_MAX - 1) + ",1)"},
      {"(b)\\1", 1, false, AT_3, "1 n_subs -7 at " + twice},
      {"(b)\\1", 1, true, AT_3, refused + " at -9,-9"},
      {"(c)\\1", 1, true, AT_3, "1 n_subs 1 (" + std::to_string(AT_3) + ",1) at " + std::to_string(AT_3) + ",2"},
      {"(b)\\1", 2, true, 6, "0 n_subs -7 at -9,-9"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run(c.pattern, c.op, c.spans, c.at, false, s), c.expect)
        << c.pattern << " op " << c.op << " spans " << c.spans << " at " << c.at;

  // The back-reference path refuses what the automaton (and the simulation
  // with spans, with and without the fast path) refuses for the same
  // pattern without the back-reference, and answers the same elsewhere.
  const struct {
    const char *with_back;
    const char *without;
  } pairs[] = {
      {"(b)\\1", "(b)b"}, {"[^y]*(y)\\1", "[^y]*(y)y"}, {"(c)\\1(b)", "(c)c(b)"}, {"c*(b)\\1", "c*(b)b"},
  };
  for (const auto &pr : pairs) {
    for (int op = 0; op < 2; ++op) {
      for (bool spans : {false, true}) {
        for (int at : {AT_3, INT_MAX - 1, INT_MAX}) {
          std::string want = run(pr.without, op, spans, at, false, s);
          EXPECT_EQ(run(pr.with_back, op, spans, at, false, s), want)
              << pr.with_back << " op " << op << " spans " << spans << " at " << at;
          EXPECT_EQ(run(pr.without, op, spans, at, true, s), want)
              << pr.without << " without the fast path, op " << op << " spans " << spans << " at " << at;
        }
      }
    }
  }
}

}  // namespace
