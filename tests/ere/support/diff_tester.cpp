// diff_tester.cpp: the differential tester of diff_tester.h. For each mode
// and position it runs each operation without spans and with spans (in the
// order asked), checks each call on its own, then compares the answer with
// the recursive backtracker's and, for the searches on a handle whose fast
// path is built, with the per-start searches'. It stops at the first
// disagreement.
#include "diff_tester.h"

#include <cstring>

#include "dump_fsm.h"
#include "ref_backtrack.h"
#include "ref_search.h"
#include "spans_text.h"

namespace {

using SEARCH_OP = int (*)(ERE *, int, const char *, int, int *, int *, ERE_SUBS *);
using EACH = int (*)(ERE *, int, const char *, int, int *, int *);

// What the checks share for one diff_check call. opt is held by reference, so the caller's options
// must outlive the run.
struct RUN {
  ERE *e;
  const char *s;
  int len;
  const DIFF_OPTIONS &opt;
  std::string failure;  // the first disagreement, "" while there is none
};

// Compares the whole record, not just the first n_subs spans, so a stray store in an unused slot
// also counts as a change.
bool same_record(const ERE_SUBS &a, const ERE_SUBS &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Returns false in every case, so a check can end with "return fail(...)" or "condition ||
// fail(...)". Subjects over 60 bytes are cut in the message.
bool fail(RUN &r, const std::string &where, const std::string &what) {
  r.failure = where + " on '" + (r.len <= 60 ? std::string(r.s) : std::string(r.s, 60) + "...") + "': " + what;
  return false;
}

// A match (start, length) within the subject and no shorter than min_len,
// spans within the subject.
bool check_found(RUN &r, const std::string &where, int start, int length, const ERE_SUBS *subs) {
  // An empty match at the very end passes when min_len is 0: on 5 bytes, (5,0) is within the
  // subject, while (3,3) ends at 6 and is refused.
  if (start < 0 || length < ere_min_len(r.e) || start + length > r.len)
    return fail(r, where, "a match outside the subject or shorter than min_len " + std::to_string(ere_min_len(r.e)) +
                              ": (" + std::to_string(start) + "," + std::to_string(length) + ")");
  if (subs == nullptr)
    return true;
  // Must come before the loop, which uses n_subs as its bound for reading spans.
  if (subs->n_subs < 0 || subs->n_subs > ERE_MAX_SUBS)
    return fail(r, where, "n_subs out of range: " + std::to_string(subs->n_subs));
  for (int i = 0; i < subs->n_subs; ++i)
    if (subs->spans[i].offset < 0 || subs->spans[i].length < 0 ||
        subs->spans[i].offset + subs->spans[i].length > r.len)
      return fail(r, where, "a span outside the subject:" + spans_text(*subs));
  return true;
}

// A gate left set would make a later call skip that edge at the same address, so this runs after
// each call under test and not once at the end.
bool gates(RUN &r, const std::string &where) {
  return all_gates_null(r.e->fsm) || fail(r, where, "a gate is not null afterwards");
}

// ere_match at `at`: the call without spans, the call with, the backtracker.
bool check_match(RUN &r, int mode, int at) {
  const std::string where = "ere_match mode " + std::to_string(mode) + " at " + std::to_string(at);
  // -9 is neither a length nor the -1 of a failed match, so a value that was never assigned cannot
  // pass for an answer.
  int plain = -9, with = -9;
  ERE_SUBS a = marked();
  for (int pass = 0; pass < 2; ++pass) {
    // With spans_first false, pass 0 makes the plain call and pass 1 the one with spans; with it
    // true the two swap. The order matters because the first plain call may build the fast path
    // that later calls use.
    if ((pass == 0) != r.opt.spans_first) {
      plain = ere_match(r.e, mode, r.s, at, nullptr);
      if (!gates(r, where + " without spans"))
        return false;
    } else if (r.opt.with_spans) {
      with = ere_match(r.e, mode, r.s, at, &a);
      if (!gates(r, where + " with spans"))
        return false;
    }
  }
  // -1 means no match and 0 an empty match, so only values below -1 are invalid here.
  if (plain < -1)
    return fail(r, where + " without spans", "result " + std::to_string(plain));
  if (plain >= 0 && !check_found(r, where + " without spans", at, plain, nullptr))
    return false;
  if (r.opt.with_spans) {
    if (with != plain)
      return fail(r, where, "with spans " + spans_text(with, a) + ", without " + std::to_string(plain));
    if (with < 0 && !same_record(a, marked()))
      return fail(r, where + " with spans", "a failed match changed the ERE_SUBS");
    if (with >= 0 && !check_found(r, where + " with spans", at, with, &a))
      return false;
  }
  if (!r.opt.backtracker)
    return true;
  ERE_SUBS b = marked();
  // The reference gets its own marked record, so its spans can be compared with those in a without
  // either call seeing the other's.
  const int want = ref::ere_match(r.e, mode, r.s, at, r.opt.with_spans ? &b : nullptr);
  if (!r.opt.with_spans)
    return want == plain || fail(r, where, std::to_string(plain) + ", the reference backtracker " + std::to_string(want));
  if (spans_text(with, a) != spans_text(want, b))
    return fail(r, where + " with spans", spans_text(with, a) + ", the reference backtracker " + spans_text(want, b));
  return true;
}

// A search at `at`: the calls without and with spans, the backtracker, the
// per-start searches.
bool check_search(RUN &r, const char *name, SEARCH_OP op, SEARCH_OP backtracker, EACH each, int mode, int at) {
  const std::string where = std::string(name) + " mode " + std::to_string(mode) + " at " + std::to_string(at);
  int rp = -9, op_ = -9, lp = -9, rw = -9, ow = -9, lw = -9;
  ERE_SUBS a = marked();
  // Without spans the plain call is made even if plain_searches is false; otherwise neither pass
  // would call the operation.
  const bool plain_call = r.opt.plain_searches || !r.opt.with_spans;
  for (int pass = 0; pass < 2; ++pass) {
    if ((pass == 0) != r.opt.spans_first) {
      if (!plain_call)
        continue;
      rp = op(r.e, mode, r.s, at, &op_, &lp, nullptr);
      if (!gates(r, where + " without spans"))
        return false;
    } else if (r.opt.with_spans) {
      rw = op(r.e, mode, r.s, at, &ow, &lw, &a);
      if (!gates(r, where + " with spans"))
        return false;
    }
  }
  // Copying the answer lets the range, backtracker and per-start checks below run unchanged on rp,
  // op_ and lp.
  if (!plain_call) {  // the call with spans stands for both
    rp = rw;
    op_ = ow;
    lp = lw;
  }
  if (rp == 1) {
    if (!check_found(r, where + " without spans", op_, lp, nullptr))
      return false;
  } else if (rp != 0) {
    return fail(r, where + " without spans", "result " + std::to_string(rp) + " is neither 0 nor 1");
  } else if (op_ != -9 || lp != -9) {
    // The outputs still hold -9 if the search left them alone, so any other value shows a store by
    // a search that found nothing.
    return fail(r, where + " without spans", "a search that found nothing stored " + search_text(rp, op_, lp));
  }
  const std::string plain = search_text(rp, op_, lp);
  if (r.opt.with_spans) {
    if (search_text(rw, ow, lw) != plain)
      return fail(r, where, "with spans " + found_text(rw, ow, lw, a) + ", without " + plain);
    if (rw == 0 && !same_record(a, marked()))
      return fail(r, where + " with spans", "a search that found nothing changed the ERE_SUBS");
    if (rw == 1 && !check_found(r, where + " with spans", ow, lw, &a))
      return false;
  }
  if (r.opt.backtracker) {
    int ob = -9, lb = -9;
    ERE_SUBS b = marked();
    const int rb = backtracker(r.e, mode, r.s, at, &ob, &lb, r.opt.with_spans ? &b : nullptr);
    // found_text takes the spans as well as the position, so two searches that agree on the match
    // but not on its groups still differ here.
    if (r.opt.with_spans && found_text(rw, ow, lw, a) != found_text(rb, ob, lb, b))
      return fail(r, where + " with spans",
                  found_text(rw, ow, lw, a) + ", the reference backtracker " + found_text(rb, ob, lb, b));
    if (plain != search_text(rb, ob, lb))
      return fail(r, where + " without spans", plain + ", the reference backtracker " + search_text(rb, ob, lb));
  }
  // The status is read after the calls above, so a fast path that they built is already usable.
  // The per-start searches read its automaton, hence the test for DFA_READY.
  if (r.opt.each && r.e->dfa_status == DFA_READY) {
    int oe = -9, le = -9;
    const int re = each(r.e, mode, r.s, at, &oe, &le);
    if (plain != search_text(re, oe, le))
      return fail(r, where + " without spans", plain + ", one anchored match per start " + search_text(re, oe, le));
  }
  return true;
}

}  // namespace

ERE *compiled_with_fast_path(const std::string &pattern) {
  int err;
  ERE *e = ere_compile(pattern.c_str(), 0, &err);
  // A refused pattern gives a null handle, which is returned as it is. The match's result is
  // ignored; it is run for its side effect on the handle, and the empty subject keeps it cheap.
  if (e != nullptr)
    ere_match(e, 0, "", 0, nullptr);
  return e;
}

// Goes mode by mode through matches, forward searches and backward searches, and returns at the
// first check that fails, so later positions and modes are not tried after a disagreement.
std::string diff_check(ERE *e, const char *subject, int len, const DIFF_OPTIONS &opt) {
  RUN r{e, subject, len, opt, ""};
  std::vector<int> every;
  // The length itself is included, as an empty match can start or end there: a subject of 3 bytes
  // gives 0, 1, 2 and 3.
  if (opt.ats.empty())
    for (int at = 0; at <= len; ++at)
      every.push_back(at);
  const std::vector<int> &ats = opt.ats.empty() ? every : opt.ats;
  // Each search direction falls back to ats on its own, so setting fwd_ats leaves the backward
  // ends as they were. These are references, so every must stay alive and unchanged through the
  // loops.
  const std::vector<int> &starts = opt.fwd_ats.empty() ? ats : opt.fwd_ats;
  const std::vector<int> &ends = opt.bwd_ats.empty() ? ats : opt.bwd_ats;
  for (int mode : ERE_MODES) {
    if (opt.match)
      for (int at : ats)
        if (!check_match(r, mode, at))
          return r.failure;
    for (int at : starts)
      if (!check_search(r, "ere_match_fwd", ere_match_fwd, ref::ere_match_fwd, ref::search_fwd_each, mode, at))
        return r.failure;
    for (int end : ends)
      if (!check_search(r, "ere_match_bwd", ere_match_bwd, ref::ere_match_bwd, ref::search_bwd_each, mode, end))
        return r.failure;
  }
  return "";
}
