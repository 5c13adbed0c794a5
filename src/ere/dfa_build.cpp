// dfa_build.cpp: the fast path's builder. It turns the epsilon-free machine
// into the byte automaton that dfa.cpp runs with its cache of subset states
// (the record is DFA, in dfa_internal.h); the searches (search.cpp) run the
// same automaton, backward over its arcs turned around.
//
// Every state of the machine is a state here; an EDGE_STRING of n bytes
// becomes a chain through n - 1 inner states, shared by the copies of the
// edge that lead to the same state (chains.cpp). Consuming edges become
// 256-bit byte sets (NUL is in none); zero-width edges keep their kind, for
// dfa.cpp to test at each position. Bytes that no set and no test tells
// apart share a byte class (the cache's transitions are per class). States
// with the same accepting flag and the same arcs are merged once the arcs
// are in place (merge_alike), which makes the subsets fewer and smaller
// without changing what they reach. Then two facts are read off the arcs
// for the runner: where a match can lie (position_facts: never, or only
// from 0, by the paths a position allows), and whether the automaton has
// the row shape (find_row), and the bytes that every match consumes
// (find_needs: a byte an arc consumes alone, without which no accepting
// state is reachable). The machine is read, never written; the
// steps are listed above dfa_build.
//
// Cost: O(edges * sets) to intern the sets (a linear search among the sets so
// far; machines of names have few), O(256 * sets) for the classes, and up to
// 4 passes of sorting, O(n log n) in states and arcs, in merge_alike; the
// facts O(states + arcs) (4 phases per state), the row O(its states x
// 256), the needed bytes O(states + arcs) for each of at most 16 bytes
// tried. Memory: the
// block, O(states + arcs + sets), plus the temporaries while it is built.
//
// Tests: tests/ere/back/fast_diff_test.cpp, through dfa.cpp (random patterns
// and trees against the reference backtracker, a table per edge kind, strings
// through their inner states, every allocation of the build failed in turn).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "dfa_internal.h"
#include "parts.h"

namespace {

// The byte sets of the fixed classes, by a predicate over 1-255 (NUL is in
// none: no edge consumes the end of the subject).
struct CLASS_SETS {
  BYTE_SET word, nword, digit, ndigit, space, nspace, dot;
};
constexpr CLASS_SETS make_class_sets() {
  CLASS_SETS t{};
  for (unsigned c = 1; c < 256; ++c) {
    int ci = static_cast<int>(c);
    set_add(my_isword(ci) ? t.word : t.nword, c);
    set_add(my_isdigit(ci) ? t.digit : t.ndigit, c);
    set_add(my_isspace(ci) ? t.space : t.nspace, c);
    set_add(t.dot, c);
  }
  return t;
}
constexpr CLASS_SETS class_sets = make_class_sets();

// The byte set a consuming edge tests (NUL never in it).
void edge_set(const EDGE &e, BYTE_SET &s) {
  const std::uint64_t *from = nullptr;
  switch (e.kind) {
  case EDGE_CHARACTER:
    s[0] = s[1] = s[2] = s[3] = 0;
    if (e.ch != 0)
      set_add(s, e.ch);
    return;
  case EDGE_NCHARACTER:
    std::memcpy(s, class_sets.dot, sizeof(BYTE_SET));
    s[e.ch >> 6] &= ~(std::uint64_t{1} << (e.ch & 63));
    return;
  case EDGE_CCLASS:
    s[0] = s[1] = s[2] = s[3] = 0;
    for (unsigned c = 1; c < 256; ++c)
      if (cclass_has(e.cclass, static_cast<int>(c)))
        set_add(s, c);
    return;
  case EDGE_DOT: from = class_sets.dot; break;
  case EDGE_WORD: from = class_sets.word; break;
  case EDGE_NWORD: from = class_sets.nword; break;
  case EDGE_DIGIT: from = class_sets.digit; break;
  case EDGE_NDIGIT: from = class_sets.ndigit; break;
  case EDGE_SPACE: from = class_sets.space; break;
  default: from = class_sets.nspace; break;  // EDGE_NSPACE
  }
  std::memcpy(s, from, sizeof(BYTE_SET));
}


// The arcs of one state, sorted and without repeats, written from `to_at`
// on; the new end.
template <class ARC, class LESS>
int compact_arcs(ARC *arcs, int from, int end, int to_at, LESS less) {
  std::sort(arcs + from, arcs + end, less);
  for (int a = from; a < end; ++a)
    if (a == from || less(arcs[a - 1], arcs[a]))
      arcs[to_at++] = arcs[a];
  return to_at;
}

// Merges states that behave alike: the same accepting flag and the same arcs
// (zero-width kinds and targets, byte sets and targets). A path through one
// passes through the other just as well, so the positions at which some path
// reaches an accepting state stay the same, while the subset states get fewer
// and smaller (the star's state and the loop's end of .* become one, as do
// the ends of the two sides of a|a). Repeated until nothing merges, at most
// 4 times (each pass can only merge states whose targets the pass before
// merged; the common cases need one or two, and long chains of alike states,
// as in a??{50}, would cost a pass per link at the first match). Rewrites
// the arcs in place; rep and order are scratch of n ints. Returns the state
// that stands for `start`.
int merge_alike(int n, const unsigned char *accepting, int *zw_first, ZW_ARC *zw, int *byte_first,
                BYTE_ARC *byte_arcs, int *rep, int *order, int start) {
  auto zw_less = [](const ZW_ARC &a, const ZW_ARC &b) { return a.kind != b.kind ? a.kind < b.kind : a.to < b.to; };
  auto byte_less = [](const BYTE_ARC &a, const BYTE_ARC &b) { return a.set != b.set ? a.set < b.set : a.to < b.to; };
  for (int pass = 0; pass < 4; ++pass) {
    int zw_at = 0;
    int byte_at = 0;
    int zw_from = zw_first[0];
    int byte_from = byte_first[0];
    for (int i = 0; i < n; ++i) {
      int zw_end = zw_first[i + 1];
      int byte_end = byte_first[i + 1];
      zw_first[i] = zw_at;
      zw_at = compact_arcs(zw, zw_from, zw_end, zw_at, zw_less);
      byte_first[i] = byte_at;
      byte_at = compact_arcs(byte_arcs, byte_from, byte_end, byte_at, byte_less);
      zw_from = zw_end;
      byte_from = byte_end;
    }
    zw_first[n] = zw_at;
    byte_first[n] = byte_at;
    // -1, 0, 1 as state a's arcs order before, like or after b's.
    auto compare = [&](int a, int b) {
      if (accepting[a] != accepting[b])
        return accepting[a] < accepting[b] ? -1 : 1;
      int na = zw_first[a + 1] - zw_first[a], nb = zw_first[b + 1] - zw_first[b];
      if (na != nb)
        return na < nb ? -1 : 1;
      for (int k = 0; k < na; ++k) {
        const ZW_ARC &x = zw[zw_first[a] + k], &y = zw[zw_first[b] + k];
        if (zw_less(x, y))
          return -1;
        if (zw_less(y, x))
          return 1;
      }
      na = byte_first[a + 1] - byte_first[a];
      nb = byte_first[b + 1] - byte_first[b];
      if (na != nb)
        return na < nb ? -1 : 1;
      for (int k = 0; k < na; ++k) {
        const BYTE_ARC &x = byte_arcs[byte_first[a] + k], &y = byte_arcs[byte_first[b] + k];
        if (byte_less(x, y))
          return -1;
        if (byte_less(y, x))
          return 1;
      }
      return 0;
    };
    for (int i = 0; i < n; ++i)
      order[i] = i;
    std::sort(order, order + n, [&](int a, int b) {
      int c = compare(a, b);
      return c != 0 ? c < 0 : a < b;
    });
    bool merged = false;
    for (int i = 0; i < n; ++i) {
      int s = order[i];
      rep[s] = i > 0 && compare(order[i - 1], s) == 0 ? rep[order[i - 1]] : s;
      merged = merged || rep[s] != s;
    }
    if (!merged)
      break;
    for (int a = 0; a < zw_first[n]; ++a)
      zw[a].to = rep[zw[a].to];
    for (int a = 0; a < byte_first[n]; ++a)
      byte_arcs[a].to = rep[byte_arcs[a].to];
    start = rep[start];
  }
  return start;
}

// The builder's working state: what the steps have found so far, and the
// temporary arrays, which the destructor frees whether the build succeeds
// or not.
struct BUILDER {
  const FSM *fsm;
  // count_edges
  int n_strings = 0;  // EDGE_STRING edges
  int n_zw = 0;       // zero-width edges
  int n_byte = 0;     // consuming arcs: one per edge, one more per inner state of a string
  // group_strings
  STRING_KEY *keys = nullptr;  // the string edges, copies together
  int *edge_inner = nullptr;   // per string edge, the first inner state of its group
  int n_inner = 0;
  int n_nfa = 0;  // the automaton's states: the machine's, then the inner ones
  // collect_arcs
  BYTE_SET *sets = nullptr;  // distinct sets, used_sets of them
  int used_sets = 0;
  BYTE_ARC *arcs = nullptr;  // n_arcs consuming arcs, by edge order
  int *arc_from = nullptr;   // per arc, its source state
  int n_arcs = 0;
  // byte_classes
  unsigned char ctx_mask = 0;
  unsigned char cls[256] = {};
  int n_classes = 1;

  explicit BUILDER(const FSM *f) : fsm(f) {}
  BUILDER(const BUILDER &) = delete;
  BUILDER &operator=(const BUILDER &) = delete;
  ~BUILDER() {
    ere_free(keys);
    ere_free(edge_inner);
    ere_free(sets);
    ere_free(arcs);
    ere_free(arc_from);
  }
};

// Counts the edges by what they become; false when the machine has no fast
// path: a back-reference, an epsilon edge or a kind no final machine holds,
// or an empty string (the parser never makes one).
bool count_edges(BUILDER &b) {
  const FSM *fsm = b.fsm;
  for (int i = 0; i < fsm->n_edges; ++i) {
    unsigned char k = fsm->edges[i].kind;
    if (k == EDGE_BACK || k == EDGE_EPSILON || k > EDGE_BACK)
      return false;
    if (k == EDGE_STRING && fsm->edges[i].string[0] == 0)
      return false;  // consumes nothing
    if (k == EDGE_STRING)
      ++b.n_strings;
    else if (edge_zero_width(k))
      ++b.n_zw;
    else
      ++b.n_byte;
  }
  return true;
}

// Groups the string edges; each group gets length - 1 inner states. False
// when the arrays cannot be allocated.
bool group_strings(BUILDER &b) {
  const FSM *fsm = b.fsm;
  if (b.n_strings > 0) {
    b.keys = static_cast<STRING_KEY *>(ere_malloc(sizeof(STRING_KEY) * static_cast<std::size_t>(b.n_strings)));
    b.edge_inner = static_cast<int *>(ere_malloc(sizeof(int) * static_cast<std::size_t>(fsm->n_edges)));
    if (b.keys == nullptr || b.edge_inner == nullptr)
      return false;
    b.n_inner = string_chains(fsm, b.keys, fsm->n_states, b.edge_inner);
    b.n_byte += b.n_strings + b.n_inner;  // each copy's first byte, then one arc per inner state
  }
  b.n_nfa = fsm->n_states + b.n_inner;
  return true;
}

// The consuming arcs and their sets, in temporary arrays: the size of the
// transition table depends on the number of byte classes, known only once
// the sets are. Equal sets are stored once. False when the arrays cannot be
// allocated.
bool collect_arcs(BUILDER &b) {
  const FSM *fsm = b.fsm;
  int n_sets = b.n_byte;  // at most one per arc
  b.sets = static_cast<BYTE_SET *>(ere_malloc(sizeof(BYTE_SET) * static_cast<std::size_t>(n_sets + 1)));
  b.arcs = static_cast<BYTE_ARC *>(ere_malloc(sizeof(BYTE_ARC) * static_cast<std::size_t>(b.n_byte + 1)));
  b.arc_from = static_cast<int *>(ere_malloc(sizeof(int) * static_cast<std::size_t>(b.n_byte + 1)));
  if (b.sets == nullptr || b.arcs == nullptr || b.arc_from == nullptr)
    return false;
  auto intern = [&b](const BYTE_SET &s) {
    for (int i = 0; i < b.used_sets; ++i)
      if (std::memcmp(b.sets[i], s, sizeof(BYTE_SET)) == 0)
        return i;
    std::memcpy(b.sets[b.used_sets], s, sizeof(BYTE_SET));
    return b.used_sets++;
  };
  auto single = [](unsigned c, BYTE_SET &s) {
    s[0] = s[1] = s[2] = s[3] = 0;
    if (c != 0)
      set_add(s, c);
  };
  auto add = [&b](int from, int set, int to) {
    b.arc_from[b.n_arcs] = from;
    b.arcs[b.n_arcs++] = BYTE_ARC{set, to};
  };
  for (int i = 0; i < fsm->n_states; ++i) {
    for (int e = fsm->first_edge[i]; e != -1; e = fsm->edges[e].next) {
      const EDGE &edge = fsm->edges[e];
      if (edge_zero_width(edge.kind))
        continue;
      BYTE_SET s;
      int to = edge.to;
      if (edge.kind == EDGE_STRING) {
        single(edge.string[1], s);
        if (edge.string[0] > 1)
          to = b.edge_inner[e];
      } else {
        edge_set(edge, s);
      }
      add(i, intern(s), to);
    }
  }
  // The chains of inner states, once per group.
  for (int k = 0; k < b.n_strings; ++k) {
    int first = b.edge_inner[b.keys[k].edge];
    if (k > 0 && first == b.edge_inner[b.keys[k - 1].edge])
      continue;
    const unsigned char *str = b.keys[k].string;
    int len = str[0];
    for (int j = 1; j < len; ++j) {
      BYTE_SET s;
      single(str[j + 1], s);
      add(first + j - 1, intern(s), j + 1 < len ? first + j : b.keys[k].to);
    }
  }
  return true;
}

// Byte classes: refines the one class of all bytes by NUL, by every set
// and, when the machine has word assertions, by the word characters; and
// finds the context bits the machine's zero-width edges look at.
void byte_classes(BUILDER &b) {
  const FSM *fsm = b.fsm;
  for (int i = 0; i < fsm->n_edges; ++i) {
    unsigned char k = fsm->edges[i].kind;
    if (k == EDGE_START)
      b.ctx_mask |= CTX_AT_START;
    if (edge_word_test(k))
      b.ctx_mask |= CTX_PREV_WORD;
  }
  std::memset(b.cls, 0, sizeof b.cls);
  b.n_classes = 1;
  auto refine = [&b](const BYTE_SET &s) {
    int map[512];
    std::fill(map, map + 2 * b.n_classes, -1);
    int n = 0;
    unsigned char next[256];
    for (unsigned c = 0; c < 256; ++c) {
      int key = b.cls[c] * 2 + (set_has(s, c) ? 1 : 0);
      if (map[key] < 0)
        map[key] = n++;
      next[c] = static_cast<unsigned char>(map[key]);
    }
    std::memcpy(b.cls, next, sizeof b.cls);
    b.n_classes = n;
  };
  BYTE_SET nul = {1, 0, 0, 0};
  refine(nul);
  for (int i = 0; i < b.used_sets; ++i)
    refine(b.sets[i]);
  if (b.ctx_mask & CTX_PREV_WORD) {
    BYTE_SET word = {0, 0, 0, 0};
    for (unsigned c = 0; c < 256; ++c)
      if (my_isword(static_cast<int>(c)))
        set_add(word, c);
    refine(word);
  }
}

// The arrays of the block, writable while it is filled; the DFA record takes
// them as read-only.
struct BLOCK {
  char *base;
  unsigned char *accepting;  // n_nfa
  int *zw_first;             // n_nfa + 1
  ZW_ARC *zw;                // n_zw
  int *byte_first;           // n_nfa + 1
  BYTE_ARC *byte_arcs;       // n_arcs
  BYTE_SET *sets;            // used_sets
  unsigned *mark;            // n_nfa
  int *scratch;              // 4 * n_nfa: stack, closure, buf_a, buf_b
};

// The parts of the block, in order: the record, then every array of the
// automaton and of the step.
struct BLOCK_PARTS {
  const BUILDER &b;
  BLOCK &k;
  void operator()(LAYOUT &l) const {
    std::size_t n_nfa = static_cast<std::size_t>(b.n_nfa);
    k.base = reinterpret_cast<char *>(l.take<DFA>(1));
    k.accepting = l.take<unsigned char>(n_nfa);
    k.zw_first = l.take<int>(n_nfa + 1);
    k.zw = l.take<ZW_ARC>(static_cast<std::size_t>(b.n_zw));
    k.byte_first = l.take<int>(n_nfa + 1);
    k.byte_arcs = l.take<BYTE_ARC>(static_cast<std::size_t>(b.n_arcs));
    k.sets = l.take<BYTE_SET>(static_cast<std::size_t>(b.used_sets));
    k.mark = l.take<unsigned>(n_nfa);
    k.scratch = l.take<int>(4 * n_nfa);
  }
};

// One block for the record and every array; false when it cannot be
// allocated.
bool alloc_block(const BUILDER &b, BLOCK &k) { return layout_alloc(BLOCK_PARTS{b, k}) != nullptr; }

// The accepting flags and the zero-width arcs, by source state (the inner
// states of strings accept nothing and have none).
void fill_zero_width(const BUILDER &b, BLOCK &k) {
  const FSM *fsm = b.fsm;
  for (int i = 0; i < b.n_nfa; ++i)
    k.accepting[i] = i < fsm->n_states && (fsm->flags[i] & STATE_FINISH) ? 1 : 0;
  int z = 0;
  for (int i = 0; i < b.n_nfa; ++i) {
    k.zw_first[i] = z;
    if (i < fsm->n_states)
      for (int e = fsm->first_edge[i]; e != -1; e = fsm->edges[e].next)
        if (edge_zero_width(fsm->edges[e].kind))
          k.zw[z++] = ZW_ARC{fsm->edges[e].kind, fsm->edges[e].to};
  }
  k.zw_first[b.n_nfa] = z;
}

// The consuming arcs grouped by source (a counting sort keeps their order),
// and the sets.
void fill_consuming(const BUILDER &b, BLOCK &k) {
  int n_nfa = b.n_nfa;
  std::fill(k.byte_first, k.byte_first + n_nfa + 1, 0);
  for (int a = 0; a < b.n_arcs; ++a)
    ++k.byte_first[b.arc_from[a] + 1];
  for (int i = 0; i < n_nfa; ++i)
    k.byte_first[i + 1] += k.byte_first[i];
  int *fill = k.scratch;  // borrowed before the scratch is used
  std::memcpy(fill, k.byte_first, sizeof(int) * static_cast<std::size_t>(n_nfa));
  for (int a = 0; a < b.n_arcs; ++a)
    k.byte_arcs[fill[b.arc_from[a]]++] = b.arcs[a];
  std::memcpy(k.sets, b.sets, sizeof(BYTE_SET) * static_cast<std::size_t>(b.used_sets));
}

// Whether a path that the position allows leads from the start to an
// accepting state (see FACT_AT_START in dfa_internal.h), over ^ arcs too
// when with_start. A node is a state with the phase of its path: bit 1, a
// byte was consumed; bit 2, a $ was passed. Depth-first over the 4 n
// nodes, each marked once in its state's mark (bit 1 << phase); stack has
// room for 4 n.
bool allowed_path(const DFA *d, bool with_start, unsigned *mark, int *stack) {
  constexpr int CONSUMED = 1, PAST_END = 2;
  std::fill(mark, mark + d->n_nfa, 0u);
  int sp = 0;
  auto visit = [&](int s, int phase) {
    if (!(mark[s] & (1u << phase))) {
      mark[s] |= 1u << phase;
      stack[sp++] = s * 4 + phase;
    }
  };
  visit(d->start, 0);
  while (sp > 0) {
    int node = stack[--sp];
    int s = node / 4, phase = node % 4;
    if (d->accepting[s])
      return true;
    for (int a = d->arcs.zw_first[s]; a < d->arcs.zw_first[s + 1]; ++a) {
      unsigned char kind = d->arcs.zw[a].kind;
      if (kind == EDGE_START && (!with_start || (phase & CONSUMED)))
        continue;
      visit(d->arcs.zw[a].to, kind == EDGE_END ? phase | PAST_END : phase);
    }
    if (!(phase & PAST_END))
      for (int a = d->arcs.byte_first[s]; a < d->arcs.byte_first[s + 1]; ++a)
        visit(d->arcs.byte_arcs[a].to, phase | CONSUMED);
  }
  return false;
}

// Whether the byte set holds every byte but NUL.
bool set_full(const BYTE_SET &b) {
  return b[0] == ~std::uint64_t{1} && b[1] == ~std::uint64_t{0} && b[2] == ~std::uint64_t{0} &&
         b[3] == ~std::uint64_t{0};
}

// The one state that every consuming arc of s leads to, but the arcs back to
// s itself when skip_self, with the union of their sets in `set`; -1 when
// they lead to several states or there is none.
int one_target(const DFA *d, int s, bool skip_self, BYTE_SET &set) {
  int to = -1;
  set[0] = set[1] = set[2] = set[3] = 0;
  for (int a = d->arcs.byte_first[s]; a < d->arcs.byte_first[s + 1]; ++a) {
    const BYTE_ARC &arc = d->arcs.byte_arcs[a];
    if (skip_self && arc.to == s && set_full(d->sets[arc.set]))
      continue;
    if (to >= 0 && arc.to != to)
      return -1;
    to = arc.to;
    for (int w = 0; w < 4; ++w)
      set[w] |= d->sets[arc.set][w];
  }
  return to;
}

// Whether state s has a consuming arc of every byte back to itself.
bool loops_on_all(const DFA *d, int s) {
  for (int a = d->arcs.byte_first[s]; a < d->arcs.byte_first[s + 1]; ++a)
    if (d->arcs.byte_arcs[a].to == s && set_full(d->sets[d->arcs.byte_arcs[a].set]))
      return true;
  return false;
}

int n_zw(const DFA *d, int s) { return d->arcs.zw_first[s + 1] - d->arcs.zw_first[s]; }
int n_byte(const DFA *d, int s) { return d->arcs.byte_first[s + 1] - d->arcs.byte_first[s]; }

// The row shape of the automaton (DFA::row_k): from the start, p states
// of one arc of every byte each, then a state that loops on every byte and
// leads to one state besides, then a row of states of one target each
// (group marks, zero-width arcs that always hold, passed over), ending in
// an accepting state with no arcs or only a loop on every byte. Every other
// automaton keeps row_k 0.
void find_row(DFA *d) {
  constexpr int MAX_ROW = 16;
  d->row_k = 0;
  if (d->ctx_mask != 0 || d->facts != 0)
    return;
  BYTE_SET set;
  int s = d->start, pre = 0;
  while (!d->accepting[s] && n_zw(d, s) == 0 && n_byte(d, s) == 1 && !loops_on_all(d, s) && pre < MAX_ROW) {
    int to = one_target(d, s, false, set);
    if (!set_full(set))
      return;
    s = to;
    ++pre;
  }
  if (d->accepting[s] || !loops_on_all(d, s))
    return;
  BYTE_SET sets[MAX_ROW];
  int k = 0;
  int cur = one_target(d, s, true, sets[0]);
  if (n_zw(d, s) == 0) {
    k = 1;  // the row's first set leaves the loop
  } else {
    // Or a group mark leaves it, and the row begins after the mark.
    unsigned char kind = d->arcs.zw[d->arcs.zw_first[s]].kind;
    if (cur >= 0 || n_zw(d, s) != 1 || (kind != EDGE_SUB_START && kind != EDGE_SUB_END))
      return;
    cur = d->arcs.zw[d->arcs.zw_first[s]].to;
  }
  for (int steps = 0; cur >= 0 && steps < 2 * MAX_ROW; ++steps) {
    const int zw = n_zw(d, cur), bytes = n_byte(d, cur);
    if (!d->accepting[cur] && zw == 1 && bytes == 0) {
      unsigned char kind = d->arcs.zw[d->arcs.zw_first[cur]].kind;
      if (kind != EDGE_SUB_START && kind != EDGE_SUB_END)
        return;
      cur = d->arcs.zw[d->arcs.zw_first[cur]].to;
      continue;
    }
    if (zw != 0)
      return;
    if (d->accepting[cur]) {
      bool contains = bytes == 1 && loops_on_all(d, cur);
      if ((bytes != 0 && !contains) || k == 0)
        return;
      // A row that must end the match ends at the NUL; one whose first set
      // is one byte finds that byte's places backward (row_before_nul).
      d->row_k = static_cast<unsigned char>(k);
      d->row_pre = static_cast<unsigned char>(pre);
      d->row_contains = contains;
      d->row_one = -1;
      d->row_lits = 0;
      int singles = 0;
      for (int i = 0; i < k; ++i) {
        int n = 0, b = 0;
        for (unsigned c = 1; c < 256; ++c)
          if (set_has(sets[i], c)) {
            ++n;
            b = static_cast<int>(c);
          }
        if (n == 1 && (contains || d->row_one < 0)) {
          d->row_one = static_cast<signed char>(i);
          d->row_byte = static_cast<unsigned char>(b);
        }
        if (n == 1) {
          ++singles;
          if (d->row_lits < ROW_LITS) {
            d->row_lit_at[d->row_lits] = static_cast<unsigned char>(i);
            d->row_lit_byte[d->row_lits++] = static_cast<unsigned char>(b);
          }
        }
      }
      d->row_exact = singles == k && k <= ROW_LITS;
      if (!d->row_exact && d->row_lits > 2)
        d->row_lits = 2;  // the others are tested at the few starts that two leave
      for (unsigned c = 0; c < 256; ++c) {
        std::uint16_t m = 0;
        for (int i = 0; i < k; ++i)
          if (set_has(sets[i], c))
            m = static_cast<std::uint16_t>(m | (1u << i));
        d->row_mask[c] = m;
      }
      return;
    }
    if (k == MAX_ROW || cur == s)
      return;
    cur = one_target(d, cur, false, sets[k++]);
    if (cur == s)
      return;
  }
}

// How common a byte is in file names, roughly: the dot most (87 % of the
// kernel tree's names hold one), then lowercase letters, then digits and
// capitals, then the rest (_, -, ...).
int name_commonness(unsigned b) {
  if (b == '.')
    return 3;
  if (b >= 'a' && b <= 'z')
    return 2;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z'))
    return 1;
  return 0;
}

// Whether every match consumes b: a byte b that some arc consumes alone is
// needed when no accepting state can be reached from the start without an
// arc of b alone (over every zero-width arc, whether it holds or not, and
// every arc of another byte). Marks states with gen.
bool needed(const DFA *d, unsigned b, unsigned gen, unsigned *mark, int *stack) {
  int sp = 0;
  mark[d->start] = gen;
  stack[sp++] = d->start;
  while (sp > 0) {
    int s = stack[--sp];
    if (d->accepting[s])
      return false;
    auto visit = [&](int to) {
      if (mark[to] != gen) {
        mark[to] = gen;
        stack[sp++] = to;
      }
    };
    for (int z = d->arcs.zw_first[s]; z < d->arcs.zw_first[s + 1]; ++z)
      visit(d->arcs.zw[z].to);
    for (int y = d->arcs.byte_first[s]; y < d->arcs.byte_first[s + 1]; ++y) {
      const BYTE_SET &t = d->sets[d->arcs.byte_arcs[y].set];
      std::uint64_t others = 0;
      for (unsigned w = 0; w < 4; ++w)
        others |= w == b >> 6 ? t[w] & ~(std::uint64_t{1} << (b & 63)) : t[w];
      if (others == 0)
        continue;  // an arc of b alone
      visit(d->arcs.byte_arcs[y].to);
    }
  }
  return true;
}

// The bytes that every match consumes (DFA::need_byte): of the first
// NEED_TRIES bytes that some arc consumes alone (each try is a pass over
// the automaton), the NEEDS that are needed and least common in names (a
// name that lacks one is settled sooner). The marks are left for the
// caller to reset.
void find_needs(DFA *d, unsigned *mark, int *stack) {
  constexpr unsigned NEED_TRIES = 16;
  d->need_n = 0;
  std::fill(mark, mark + d->n_nfa, 0u);
  unsigned gen = 0;
  bool tried[256] = {};
  unsigned char found[NEED_TRIES];
  int n_found = 0;
  const int n_arcs = d->arcs.byte_first[d->n_nfa];
  for (int a = 0; a < n_arcs && gen < NEED_TRIES; ++a) {
    const BYTE_SET &set = d->sets[d->arcs.byte_arcs[a].set];
    int n = 0;
    unsigned b = 0;
    for (unsigned c = 1; c < 256 && n < 2; ++c)
      if (set_has(set, c)) {
        ++n;
        b = c;
      }
    if (n != 1 || tried[b])
      continue;
    tried[b] = true;
    if (needed(d, b, ++gen, mark, stack))
      found[n_found++] = static_cast<unsigned char>(b);
  }
  std::stable_sort(found, found + n_found,
                   [](unsigned char x, unsigned char y) { return name_commonness(x) < name_commonness(y); });
  for (int i = 0; i < n_found && i < NEEDS; ++i)
    d->need_byte[d->need_n++] = found[i];
  for (int i = d->need_n; i > 0 && i < NEEDS; ++i)
    d->need_byte[i] = d->need_byte[0];  // the window looks for NEEDS bytes
}

// The FACT_ bits of the automaton; the marks and the stack are left for
// the caller to reset.
unsigned char position_facts(const DFA *d, unsigned *mark, int *stack) {
  if (!allowed_path(d, true, mark, stack))
    return FACT_NEVER | FACT_AT_START;
  return allowed_path(d, false, mark, stack) ? 0 : FACT_AT_START;
}

}  // namespace

// The steps, in order: count_edges (and refuse the machines without a fast
// path), group_strings, collect_arcs (the consuming arcs and their interned
// sets, in temporary arrays: the block's size depends on them),
// byte_classes, then one block for the record and every array (alloc_block,
// whose parts are listed once for the block layout of parts.h;
// fill_zero_width, fill_consuming), merge_alike in place, and the facts of
// where a match can lie (position_facts). The
// temporary arrays belong to one BUILDER, which frees them on every path;
// the block is the only thing handed over.
DFA *dfa_build(const FSM *fsm, STATE start, bool *no_memory) {
  *no_memory = false;
  BUILDER b(fsm);
  if (!count_edges(b))
    return nullptr;
  if (!group_strings(b) || !collect_arcs(b)) {
    *no_memory = true;
    return nullptr;
  }
  byte_classes(b);
  BLOCK k;
  if (!alloc_block(b, k)) {
    *no_memory = true;
    return nullptr;
  }
  fill_zero_width(b, k);
  fill_consuming(b, k);
  int n_nfa = b.n_nfa;
  int *scratch = k.scratch;

  DFA *d = reinterpret_cast<DFA *>(k.base);
  d->n_nfa = n_nfa;
  d->accepting = k.accepting;
  d->arcs = ARCS{k.zw_first, k.zw, k.byte_first, k.byte_arcs};
  d->sets = k.sets;
  d->ctx_mask = b.ctx_mask;
  d->n_classes = b.n_classes;
  int shift = 0;
  while ((1 << shift) < b.n_classes)
    ++shift;
  d->shift = shift;
  std::memcpy(d->byte_class, b.cls, sizeof b.cls);
  for (int c = 255; c >= 0; --c)
    d->class_byte[b.cls[c]] = static_cast<unsigned char>(c);
  d->start = merge_alike(n_nfa, k.accepting, k.zw_first, k.zw, k.byte_first, k.byte_arcs, scratch, scratch + n_nfa,
                         start);

  d->facts = position_facts(d, k.mark, scratch);  // scratch: 4 n_nfa ints, as the stack needs
  find_row(d);
  find_needs(d, k.mark, scratch);
  std::fill(k.mark, k.mark + n_nfa, 0u);
  d->marks = MARKS{k.mark, 1, n_nfa};
  d->stack = scratch;
  d->closure = scratch + n_nfa;
  d->buf_a = scratch + 2 * n_nfa;
  d->buf_b = scratch + 3 * n_nfa;
  d->cache.block = nullptr;
  d->search = nullptr;
  return d;
}
