// ref_backtrack.cpp: see ref_backtrack.h. Every step of the reference
// backtracker, in order.
#include "ref_backtrack.h"

#include "backtrack_cost.h"

#include <cstring>

// Walks the machine depth first from one start position and keeps the best finish it meets.
// match_fsm builds a context and the outermost group level on its stack, and the recursion reaches
// them through this thread-local pointer. backtrack_fsm_2 follows the edges, passing those that
// may consume nothing through a gate and those of groups through a change of level. The three
// operations differ in which starts they give match_fsm and which answer they keep, while
// backtrack_steps runs the same walk with a cap set.
thread_local BACKTRACK_CONTEXT *cx = nullptr;

namespace {
// backtrack_steps's count (backtrack_cost.h): the states entered, and the
// count past which the backtracker turns back; a cap of -1 counts nothing.
thread_local long steps_taken = 0;
thread_local long steps_cap = -1;
bool over_cap() { return steps_cap >= 0 && steps_taken > steps_cap; }
}  // namespace

namespace ref {

namespace {

bool word_start(const unsigned char *p) {
  return (p == cx->subject || !my_isword(p[-1])) && my_isword(*p);
}
bool word_end(const unsigned char *p) {
  return p > cx->subject && my_isword(p[-1]) && (*p == 0 || !my_isword(*p));
}
bool bytes_equal(const unsigned char *p, const unsigned char *q, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != q[i])
      return false;
  return true;
}

}  // namespace

// Ends the path if this edge was already taken at p on it, which keeps a loop of zero-width edges
// from recursing forever. The saved gate is restored so that other paths may still take the edge
// here.
void backtrack_fsm_gated(const unsigned char *p, EDGE *e) {
  if (e->gate == p)
    return;
  const unsigned char *saved = e->gate;
  e->gate = p;
  ref::backtrack_fsm_2(p, e->to);
  e->gate = saved;
}

// Stores the start in the outer level's next free slot, then runs the rest of the path on a fresh
// level, so groups inside this one are numbered from 0 again. The new level lives in this frame
// and is valid only during the recursion. Groups past the ninth are counted but not stored.
void backtrack_fsm_ssub(const unsigned char *p, EDGE *e) {
  SUB_LEVEL *l = cx->level;
  if (l->n_subs <= 8)
    l->spans[l->n_subs].offset = static_cast<int>(p - cx->subject);
  SUB_LEVEL n;
  n.n_subs = 0;
  n.outer = l;
  cx->level = &n;
  ref::backtrack_fsm_gated(p, e);
  cx->level = l;
}

// Goes back to the outer level, completes the slot opened there and counts it for the rest of the
// path. On return both the count and the inner level are restored, because the caller may still
// try a longer text for the same group.
void backtrack_fsm_esub(const unsigned char *p, EDGE *e) {
  SUB_LEVEL *n = cx->level;
  SUB_LEVEL *l = n->outer;
  cx->level = l;
  if (l->n_subs <= 8)
    l->spans[l->n_subs].length = static_cast<int>(p - cx->subject) - l->spans[l->n_subs].offset;
  ++l->n_subs;
  ref::backtrack_fsm_gated(p, e);
  --l->n_subs;
  cx->level = n;
}

void backtrack_fsm_2(const unsigned char *p, STATE s) {
  // The cap is tested first, so ordinary matches with a cap of -1 leave the counter alone.
  if (steps_cap >= 0 && ++steps_taken > steps_cap)
    return;
  FSM *fsm = cx->fsm;
  if (fsm->flags[s] & STATE_FINISH) {
    // In longest mode only a strictly later end replaces the best, so the first path to reach an
    // end keeps its spans. In shortest mode an equal end replaces it too, so the last such path
    // wins.
    bool a = cx->best == nullptr || (!(cx->mode & ERE_SHORTEST) && p > cx->best) ||
             ((cx->mode & ERE_SHORTEST) && !(p > cx->best));
    // An end beyond the limit is not recorded, but the walk goes on.
    if (a && !(p > cx->limit)) {
      cx->best = p;
      if (cx->subs != nullptr) {
        cx->subs->n_subs = cx->top->n_subs < 9 ? cx->top->n_subs : 9;
        for (int i = 0; i < cx->subs->n_subs; ++i)
          cx->subs->spans[i] = cx->top->spans[i];
      }
    }
    // Ends only this path; edges still pending in the callers are tried.
    if (cx->mode & ERE_STOP_AT_FINISH)
      return;
  }
  for (int i = fsm->first_edge[s]; i != -1 && !over_cap(); i = fsm->edges[i].next) {
    EDGE *e = &fsm->edges[i];
    int c = *p;
    switch (e->kind) {
    case EDGE_CHARACTER: if (c == e->ch) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_NCHARACTER: if (c != 0 && c != e->ch) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_STRING:
      if (bytes_equal(p, e->string + 1, e->string[0]))
        ref::backtrack_fsm_2(p + e->string[0], e->to);
      break;
    case EDGE_DOT: if (c != 0) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_CCLASS:
      // One bit per byte value: 'a' is 97, so it is tested in byte 12 with bits[1].
      if (e->cclass[c / 8] & bits[c % 8])
        ref::backtrack_fsm_2(p + 1, e->to);
      break;
    case EDGE_WORD: if (my_isword(c)) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_NWORD: if (c != 0 && !my_isword(c)) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_DIGIT: if (my_isdigit(c)) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_NDIGIT: if (c != 0 && !my_isdigit(c)) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_SPACE: if (my_isspace(c)) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_NSPACE: if (c != 0 && !my_isspace(c)) ref::backtrack_fsm_2(p + 1, e->to); break;
    case EDGE_START: if (p == cx->subject) ref::backtrack_fsm_gated(p, e); break;
    case EDGE_END: if (c == 0) ref::backtrack_fsm_gated(p, e); break;
    case EDGE_WORD_START: if (word_start(p)) ref::backtrack_fsm_gated(p, e); break;
    case EDGE_WORD_END: if (word_end(p)) ref::backtrack_fsm_gated(p, e); break;
    case EDGE_NBOUNDARY:
      if (p > cx->subject && my_isword(p[-1]) && c != 0 && my_isword(c))
        ref::backtrack_fsm_gated(p, e);
      break;
    case EDGE_BOUNDARY: if (word_start(p) || word_end(p)) ref::backtrack_fsm_gated(p, e); break;
    case EDGE_SUB_START: ref::backtrack_fsm_ssub(p, e); break;
    case EDGE_SUB_END: ref::backtrack_fsm_esub(p, e); break;
    case EDGE_BACK: {
      int k = e->sub;
      if (k < cx->level->n_subs) {
        int o = cx->level->spans[k].offset, l = cx->level->spans[k].length;
        // The gate is compared with the position after the repeated text, so a reference to an
        // empty group cannot repeat in place.
        if (bytes_equal(p, cx->subject + o, l))
          ref::backtrack_fsm_gated(p + l, e);
      }
      break;
    }
    default: break;
    }
  }
}

void backtrack_fsm(const unsigned char *p, STATE s, BACKTRACK_CONTEXT *context) {
  cx = context;
  ref::backtrack_fsm_2(p, s);
}

// limit counts from the subject's start, not from offset. The result points just past the match
// within the subject, or is null if no finish was recorded; subs is written only when one is.
const unsigned char *match_fsm(FSM *fsm, int mode, const unsigned char *subject, int offset, int limit,
                               STATE start_state, ERE_SUBS *subs) {
  SUB_LEVEL top;
  top.n_subs = 0;
  top.outer = nullptr;
  BACKTRACK_CONTEXT c;
  c.fsm = fsm;
  c.mode = mode;
  c.subject = subject;
  c.limit = subject + limit;
  c.best = nullptr;
  c.top = &top;
  c.level = &top;
  c.subs = subs;
  ref::backtrack_fsm(subject + offset, start_state, &c);
  cx = nullptr;
  return c.best;
}

namespace {
const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }
}  // namespace

int ere_match(ERE *ere, int mode, const char *subject, int offset, ERE_SUBS *subs) {
  int end = offset + static_cast<int>(std::strlen(subject + offset));
  const unsigned char *m = ref::match_fsm(ere->fsm, mode, u(subject), offset, end, ere->start_state, subs);
  return m == nullptr ? -1 : static_cast<int>(m - (u(subject) + offset));
}

int ere_match_fwd(ERE *ere, int mode, const char *subject, int offset, int *match_offset, int *match_length,
                  ERE_SUBS *subs) {
  int end = offset + static_cast<int>(std::strlen(subject + offset));
  // Starts with fewer than min_len bytes left are skipped: 5 bytes and a min_len of 2 give starts
  // 0 to 3. The first start that matches wins in either mode.
  for (int i = offset; i <= end - ere->min_len; ++i) {
    const unsigned char *m = ref::match_fsm(ere->fsm, mode, u(subject), i, end, ere->start_state, subs);
    if (m != nullptr) {
      *match_offset = i;
      *match_length = static_cast<int>(m - (u(subject) + i));
      return 1;
    }
  }
  return 0;
}

int ere_match_bwd(ERE *ere, int mode, const char *subject, int end, int *match_offset, int *match_length,
                  ERE_SUBS *subs) {
  const unsigned char *best = nullptr;
  // Every start is tried, and the furthest end wins. On a tie longest mode keeps the earliest
  // start and shortest mode takes the latest. For a+ on "aaa" with end 3, longest gives (0,3);
  // shortest sees ends 1, 2 and 3 and gives (2,1).
  for (int i = 0; i <= end - ere->min_len; ++i) {
    // A separate record per start keeps a losing start's spans out of the caller's. It is read
    // only after a match, which has filled it.
    ERE_SUBS own;
    const unsigned char *e = ref::match_fsm(ere->fsm, mode, u(subject), i, end, ere->start_state, &own);
    if (e != nullptr &&
        (best == nullptr || (!(mode & ERE_SHORTEST) && e > best) || ((mode & ERE_SHORTEST) && !(e < best)))) {
      *match_offset = i;
      *match_length = static_cast<int>(e - (u(subject) + i));
      best = e;
      if (subs != nullptr) {
        subs->n_subs = own.n_subs;
        for (int j = 0; j < own.n_subs; ++j)
          subs->spans[j] = own.spans[j];
      }
    }
  }
  return best != nullptr ? 1 : 0;
}

}  // namespace ref

long backtrack_steps(const ERE *ere, const unsigned char *subject, int offset, long cap) {
  steps_taken = 0;
  steps_cap = cap;
  const int end = offset + static_cast<int>(std::strlen(reinterpret_cast<const char *>(subject) + offset));
  ref::match_fsm(ere->fsm, 0, subject, offset, end, ere->start_state, nullptr);
  // Turns counting off again; otherwise later matches on this thread would be cut short.
  steps_cap = -1;
  return steps_taken;
}
