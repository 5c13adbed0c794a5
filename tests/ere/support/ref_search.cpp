// ref_search.cpp: see ref_search.h.
#include "ref_search.h"

#include <cstring>

namespace ref {

namespace {
// Finds a match by running dfa_run anew from one start after another, in ascending order. The
// forward search returns at the first start that matches; the backward one tries all starts that
// leave min_len characters before end and keeps the best match end. Outputs are written only on a
// match.
const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }
}  // namespace

int search_fwd_each(ERE *ere, int mode, const char *subject, int offset, int *match_offset, int *match_length) {
  const unsigned char *s = u(subject);
  int end = offset + static_cast<int>(std::strlen(subject + offset));
  for (int i = offset; i <= end - ere->min_len; ++i) {
    const unsigned char *m = dfa_run(ere->dfa, mode, s, i, nullptr);
    if (m != nullptr) {
      *match_offset = i;
      *match_length = static_cast<int>(m - (s + i));
      return 1;
    }
  }
  return 0;
}

int search_bwd_each(ERE *ere, int mode, const char *subject, int end, int *match_offset, int *match_length) {
  const unsigned char *s = u(subject);
  const unsigned char *best = nullptr;
  for (int i = 0; i <= end - ere->min_len; ++i) {
    const unsigned char *e = dfa_run(ere->dfa, mode, s, i, s + end);
    // On equal ends, longest mode keeps the earlier start and shortest mode takes the later one,
    // so starts 0 and 1 both ending at 3 give lengths 3 and 2.
    if (e != nullptr && (best == nullptr || ((mode & ERE_SHORTEST) ? e >= best : e > best))) {
      best = e;
      *match_offset = i;
      *match_length = static_cast<int>(e - (s + i));
    }
  }
  return best != nullptr ? 1 : 0;
}

}  // namespace ref
