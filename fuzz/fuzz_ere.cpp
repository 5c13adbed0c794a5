// fuzz_ere.cpp: the engine under arbitrary patterns, subjects and templates.
//
// Input: byte 0 is the compile flags (passed as they are: only bit 0 has a
// meaning, the others must be ignored); when its bit 7 is set, the matcher's
// fast path (the DFA of dfa.cpp) gets a cache of only 2 to 5 subset states
// (bits 5 and 6), so that it runs out of room and goes on with its uncached
// set simulation, a path that a roomy cache never takes on short subjects;
// byte 1 picks a start offset and an end position; byte 2 is the maximum
// length given to ere_subs_with; then the pattern, a NUL, the subject, a NUL
// and the substitution template (a missing part is empty; the pattern is
// cut to 320 bytes, long enough for a run of ordinary characters past the
// 254 of one string token and for repetitions that fill the machine, the
// subject and the template to 64). Every string lives in a heap block of
// exactly its size, so a read past its terminator is an AddressSanitizer
// report.
//
// One run: ere_compile; then, if the exhaustive backtracker over the subject
// is cheap enough (backtrack_cost.h: the subject is halved until the
// backtracker's runs from all its positions take at most STEP_BUDGET steps,
// and matching is skipped when even the empty subject is over it), in every
// mode of ERE_MODES, through the differential tester of
// tests/ere/support/diff_tester.h:
//   ere_match at every offset, with and without an ERE_SUBS;
//   ere_match_fwd from three offsets and ere_match_bwd up to two ends, both
//   with and without an ERE_SUBS;
// then ere_subs_with on the match found, with the input's template and
// maximum length, into a block of exactly that size; then ere_discard.
//
// The oracles (any failure aborts with a description) stand under "The
// oracles" below.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backtrack_cost.h"
#include "diff_tester.h"
#include "dump_fsm.h"
#include "ere_internal.h"
#include "ref_search.h"
#include "spans_text.h"

// ---------------------------------------------------------------------------
// The oracles.
//
// Any failure aborts with a description. The first five are diff_check's
// (tests/ere/support/diff_tester.h):
//   - every result, span and n_subs equals that of the recursive reference
//     backtracker of tests/ere/support/ref_backtrack.h;
//   - every edge's gate is null after every operation;
//   - a match lies inside the subject and is at least ere_min_len long,
//     and every reported span lies inside the subject;
//   - a failed operation leaves the caller's ERE_SUBS and out-parameters as
//     they were;
//   - the same operation without an ERE_SUBS (which the fast path answers
//     when it can) gives the same result;
//   - on the whole subject, even where the backtracker is too expensive,
//     ere_match at three offsets with spans agrees with itself without
//     spans, with the simulation of spans.cpp run alone, and with a second
//     handle whose allocations fail (check_whole_subject);
//   - on the whole subject too, the searches without spans (the one-pass
//     searches of search.cpp) at three offsets and ends agree with the per-start
//     searches (one anchored match per start) of tests/ere/support/ref_search.h
//     (check_whole_searches);
//   - a failed compile returns null with a code from 1 to 21, a successful
//     one a handle with code 0;
//   - ere_subs_with gives exactly the string (or the error code) of a plain
//     model built with std::string, and never writes past max_len + 1 bytes.
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t PATTERN_MAX = 320;
constexpr std::size_t PART_MAX = 64;
// Steps the backtracker's runs from all positions of the subject may take
// together; the operations below run each of them a few dozen times, so one
// input costs a few milliseconds at most.
constexpr long STEP_BUDGET = 5000;

std::string pattern_text;  // for the failure report

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "fuzz_ere: %s\n  pattern (%zu bytes): ", what.c_str(), pattern_text.size());
  for (unsigned char c : pattern_text)
    std::fprintf(stderr, (c >= 32 && c < 127) ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// A NUL-terminated copy in a block of exactly its size.
char *exact_copy(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

struct CASE {
  ERE *ere;
  const char *subject;
  int len;
  std::string where;  // operation, mode and position, for the report
};

void check_spans(const CASE &c, const ERE_SUBS &s) {
  if (s.n_subs < 0 || s.n_subs > ERE_MAX_SUBS)
    fail("n_subs out of range after " + c.where);
  for (int i = 0; i < s.n_subs; ++i)
    if (s.spans[i].offset < 0 || s.spans[i].length < 0 || s.spans[i].offset + s.spans[i].length > c.len)
      fail("a span outside the subject after " + c.where + ": " + spans_text(0, s));
}

void check_found(const CASE &c, int start, int length) {
  if (start < 0 || length < ere_min_len(c.ere) || start + length > c.len)
    fail("a match outside the subject or shorter than min_len " + std::to_string(ere_min_len(c.ere)) +
         " after " + c.where + ": (" + std::to_string(start) + "," + std::to_string(length) + ")");
}

// ere_subs_with as a plain model: the subject before the match, the expanded
// template, the subject after the match; the first failure from the left.
int model_subs(const std::string &subject, int offset, int length, const ERE_SUBS *subs,
               const std::string &with, int max_len, std::string &out) {
  if (offset > max_len)
    return ERE_ERR_SUBS_TOO_LONG;
  out = subject.substr(0, static_cast<std::size_t>(offset));
  for (std::size_t i = 0; i < with.size();) {
    std::string piece;
    if (with[i] != '\\') {
      piece = with.substr(i, 1);
      i += 1;
    } else if (i + 1 == with.size()) {
      return ERE_ERR_SUBS_BACKSLASH;
    } else if (with[i + 1] >= '1' && with[i + 1] <= '9') {
      const int k = with[i + 1] - '1';
      if (subs == nullptr || k >= subs->n_subs)
        return ERE_ERR_SUBS_BACKREF;
      piece = subject.substr(static_cast<std::size_t>(subs->spans[k].offset),
                             static_cast<std::size_t>(subs->spans[k].length));
      i += 2;
    } else {
      piece = with.substr(i + 1, 1);
      i += 2;
    }
    if (out.size() + piece.size() > static_cast<std::size_t>(max_len))
      return ERE_ERR_SUBS_TOO_LONG;
    out += piece;
  }
  const std::string rest = subject.substr(static_cast<std::size_t>(offset + length));
  if (out.size() + rest.size() > static_cast<std::size_t>(max_len))
    return ERE_ERR_SUBS_TOO_LONG;
  out += rest;
  return ERE_ERR_OK;
}

void compare_subs(const CASE &c, int offset, int length, const ERE_SUBS *subs, const char *with,
                  int max_len) {
  const std::string where = "ere_subs_with (" + std::to_string(offset) + "," + std::to_string(length) +
                            ") max_len " + std::to_string(max_len) + (subs ? "" : " without spans");
  std::string expected;
  const int code = model_subs(c.subject, offset, length, subs, with, max_len, expected);
  char *out = static_cast<char *>(std::malloc(static_cast<std::size_t>(max_len) + 1));
  int err = -3;
  const int r = ere_subs_with(c.subject, offset, length, subs, with, out, max_len, &err);
  if (code == ERE_ERR_OK) {
    if (r != 1 || err != -3)
      fail(where + ": failed with code " + std::to_string(err) + " where the model succeeds");
    if (std::string(out) != expected)
      fail(where + ": '" + out + "', the model '" + expected + "'");
  } else if (r != 0 || err != code) {
    fail(where + ": result " + std::to_string(r) + " code " + std::to_string(err) + ", the model code " +
         std::to_string(code));
  }
  std::free(out);
}

// The matcher with spans on the whole subject, also where the backtracker is
// too expensive to be the oracle: through the public operation, with spans, it
// gives the result without spans (the fast path's), spans inside the
// subject, and exactly what the simulation gives run alone up to the NUL
// (the public operation runs it up to the end the fast path found); a second
// handle whose first matches find every allocation failing gives the same
// answers.
void check_whole_searches(ERE *ere, const std::string &subject_text, int pick) {
  ere_match(ere, 0, "", 0, nullptr);  // builds the fast path where the machine has one
  if (ere->dfa_status != DFA_READY)
    return;
  char *subject = exact_copy(subject_text);
  const int len = static_cast<int>(subject_text.size());
  for (int mode : ERE_MODES) {
    for (int at : {0, pick % (len + 1), len}) {
      for (bool fwd : {true, false}) {
        const std::string where = std::string(fwd ? "ere_match_fwd" : "ere_match_bwd") +
                                  " on the whole subject mode " + std::to_string(mode) + " at " + std::to_string(at);
        int oa = -9, la = -9, ob = -9, lb = -9;
        const int ra = fwd ? ere_match_fwd(ere, mode, subject, at, &oa, &la, nullptr)
                           : ere_match_bwd(ere, mode, subject, at, &oa, &la, nullptr);
        const int rb = fwd ? ref::search_fwd_each(ere, mode, subject, at, &ob, &lb)
                           : ref::search_bwd_each(ere, mode, subject, at, &ob, &lb);
        const std::string sa = search_text(ra, oa, la), sb = search_text(rb, ob, lb);
        if (sa != sb)
          fail(where + ": " + sa + ", one anchored match per start " + sb);
      }
    }
  }
  std::free(subject);
}

void check_whole_subject(ERE *ere, const std::string &subject_text, int pick, int flags) {
  if (ere->spans == nullptr)
    return;  // back-references: backtracked
  char *subject = exact_copy(subject_text);
  const int len = static_cast<int>(subject_text.size());
  const auto *u = reinterpret_cast<const unsigned char *>(subject);
  int err = -1;
  char *pattern = exact_copy(pattern_text);
  ERE *again = ere_compile(pattern, flags, &err);
  std::free(pattern);
  if (again == nullptr)
    fail("a pattern that compiled once failed to compile again with code " + std::to_string(err));
  for (int mode : ERE_MODES) {
    for (int offset : {0, pick % (len + 1), len}) {
      CASE c{ere, subject, len, "ere_match on the whole subject mode " + std::to_string(mode) + " offset " +
                                    std::to_string(offset)};
      ERE_SUBS a = marked();
      const int ra = ere_match(ere, mode, subject, offset, &a);
      if (ra != ere_match(ere, mode, subject, offset, nullptr))
        fail(c.where + ": a different result without an ERE_SUBS");
      if (ra >= 0) {
        check_found(c, offset, ra);
        check_spans(c, a);
      }
      ERE_SUBS d = marked();
      const unsigned char *m = spans_run(ere->spans, mode, u, offset, nullptr, &d);
      const int rd = m == nullptr ? -1 : static_cast<int>(m - (u + offset));
      if (spans_text(ra, a) != spans_text(rd, d))
        fail(c.where + ": " + spans_text(ra, a) + ", the simulation alone " + spans_text(rd, d));
      ERE_SUBS f = marked();
      ere_test_fail_alloc(1);
      const int rf = ere_match(again, mode, subject, offset, &f);
      ere_test_fail_alloc(0);
      if (spans_text(ra, a) != spans_text(rf, f))
        fail(c.where + ": " + spans_text(ra, a) + ", with an allocation failing " + spans_text(rf, f));
    }
  }
  ere_discard(again);
  std::free(subject);
}

// Shortens the subject until the backtracker's runs from all its positions are
// cheap; -1 when even the empty subject is too expensive.
int affordable_length(const ERE *ere, const std::string &subject) {
  for (int len = static_cast<int>(subject.size());; len /= 2) {
    const std::string s = subject.substr(0, static_cast<std::size_t>(len));
    const auto *u = reinterpret_cast<const unsigned char *>(s.c_str());
    long total = 0;
    for (int at = 0; at <= len && total <= STEP_BUDGET; ++at)
      total += backtrack_steps(ere, u, at, STEP_BUDGET - total);
    if (!all_gates_null(ere->fsm))
      fail("the step count left a gate set");
    if (total <= STEP_BUDGET)
      return len;
    if (len == 0)
      return -1;
  }
}

std::string part(const uint8_t *&p, const uint8_t *end, std::size_t max) {
  const uint8_t *stop = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
  if (stop == nullptr)
    stop = end;
  std::string s(reinterpret_cast<const char *>(p), static_cast<std::size_t>(stop - p));
  p = stop == end ? end : stop + 1;
  if (s.size() > max)
    s.resize(max);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return 0;
  const int flags = data[0];
  const int pick = data[1];
  const int max_len = data[2];
  const uint8_t *p = data + 3;
  const uint8_t *end = data + size;
  pattern_text = part(p, end, PATTERN_MAX);
  const std::string subject_text = part(p, end, PART_MAX);
  const std::string template_text = part(p, end, PART_MAX);

  ere_test_dfa_states((flags & 0x80) != 0 ? 2 + ((flags >> 5) & 3) : 0);
  char *pattern = exact_copy(pattern_text);
  int err = -1;
  ERE *ere = ere_compile(pattern, flags, &err);
  std::free(pattern);  // the pattern is not kept
  if (ere == nullptr) {
    if (err < 1 || err > 21)
      fail("a failed compile stored code " + std::to_string(err));
    return 0;
  }
  if (err != ERE_ERR_OK)
    fail("a successful compile stored code " + std::to_string(err));
  if (!all_gates_null(ere->fsm))
    fail("a gate is set in a fresh machine");

  const int len = affordable_length(ere, subject_text);
  if (len >= 0) {
    char *subject = exact_copy(subject_text.substr(0, static_cast<std::size_t>(len)));
    const CASE c{ere, subject, len, ""};
    const int at = pick % (len + 1);
    const int end_at = (pick / 7) % (len + 1);
    DIFF_OPTIONS opt;
    opt.fwd_ats = {0, at, len};
    opt.bwd_ats = {len, end_at};
    opt.each = false;  // check_whole_searches compares with the per-start searches
    opt.spans_first = true;
    const std::string d = diff_check(ere, subject, len, opt);
    if (!d.empty())
      fail(d);

    char *with = exact_copy(template_text);
    ERE_SUBS subs = marked();
    int mo = at, ml = 0;
    if (ere_match_fwd(ere, 0, subject, 0, &mo, &ml, &subs) == 0)
      subs.n_subs = 0;  // no match: a zero-length one at `at`, with no spans
    compare_subs(c, mo, ml, &subs, with, max_len);
    compare_subs(c, mo, ml, nullptr, with, max_len);
    std::free(with);
    std::free(subject);
  }
  check_whole_subject(ere, subject_text, pick, flags);
  check_whole_searches(ere, subject_text, pick);
  ere_discard(ere);
  return 0;
}
