// ere_internal.h: the engine's internal model, shared by its phase files and
// by the engine's tests and fuzzers. Nothing else (the front end, dirt,
// bench) uses it.
//
// The pipeline, one file per phase:
//   lex.cpp       pattern text -> token codes (thisch, nextch, escapes)
//   cclass.cpp    bracket expressions -> 32-byte class sets
//   parse.cpp     tokens -> MATCH tree (recursive descent, pruning of groups)
//   analyse.cpp   MATCH tree -> sub-expression count, minimum length
//   fsm.cpp       MATCH tree -> FSM with epsilon edges
//   simplify.cpp  FSM with epsilon edges -> epsilon-free FSM
//   compile.cpp   ere_compile orders the above; ere_discard, ere_error
//   match.cpp     the backtracker over the epsilon-free FSM from a position;
//                 the operations' dispatch
//   spans.cpp     the backtracker's path, and so its spans, by a simulation
//                 in its order, for machines without back-references
//   onepass.cpp   the spans of a match whose end is known, by tables per mode:
//                 one-pass machines in one step per byte, the others guided
//                 by the sets of states that can still reach the end
//   bitstate.cpp  the same spans where the match's end is known and the match
//                 short: the backtracker's depth-first search to that end,
//                 with a bitmap of the (state, position) pairs visited
//                 (spans.cpp tries it after onepass.cpp)
//   chains.cpp    the string edges' chains of inner states (for dfa_build.cpp
//                 and spans.cpp)
//   dfa_build.cpp epsilon-free FSM -> byte automaton (the fast path's builder)
//   dfa.cpp       runs the byte automaton with a cache of its subset states:
//                 match.cpp's fast path, the end of every match (its
//                 record, DFA, is in dfa_internal.h)
//   search.cpp    ere_match_fwd and ere_match_bwd without spans: one pass of
//                 grouped subset automata over the byte automaton (forward,
//                 or backward over its reversed arcs) finds the start
//   cache.cpp     the cache of subset states of dfa.cpp and search.cpp
//   per_start.cpp the searches by one anchored match per start
//   parts.h       block layout, zero-width test, mode rules, match length
//   subs.cpp      ere_subs_with
//   alloc.cpp     every allocation of the engine, with a test hook
#ifndef SARN_ERE_INTERNAL_H
#define SARN_ERE_INTERNAL_H

#include <cassert>
#include <cstddef>
#include <cstring>

#include "ere.h"

// The callers' preconditions that ere.h states (non-null arguments, offsets
// within the subject, spans within it), checked where NDEBUG is not set (the
// Debug and sanitizer builds, the tests); a release build trusts them.
#define ERE_ASSERT(cond) assert(cond)

// Whether `offset` lies within the NUL-terminated subject (0 .. its length),
// reading no byte past its NUL: for ERE_ASSERT only (it reads offset bytes).
inline bool ere_within(const char *subject, long long offset) {
  return offset >= 0 && std::memchr(subject, 0, static_cast<std::size_t>(offset)) == nullptr;
}

// ---------------------------------------------------------------------------
// Allocation (alloc.cpp). Every block the engine allocates comes from
// ere_malloc and goes back through ere_free.

void *ere_malloc(std::size_t n);
void ere_free(void *p);

// Test hook: after ere_test_fail_alloc(n) with n > 0, the n-th allocation from
// then on fails (returns null) and the hook disarms itself; n = 0 disarms it.
// ere_test_alloc_count() tells how many allocations have been made since the
// hook was last set, so a test can fail every one of them in turn.
void ere_test_fail_alloc(long n);
long ere_test_alloc_count();

// ---------------------------------------------------------------------------
// Character classification of the C locale, over unsigned byte values 0-255.
// No byte from 128 to 255 is in any class.

constexpr bool my_isupper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool my_islower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool my_isalpha(int c) { return my_isupper(c) || my_islower(c); }
constexpr bool my_isdigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool my_isalnum(int c) { return my_isalpha(c) || my_isdigit(c); }
constexpr bool my_isblank(int c) { return c == ' ' || c == '\t'; }
constexpr bool my_iscntrl(int c) { return (c >= 0 && c <= 31) || c == 127; }
constexpr bool my_isprint(int c) { return c >= 32 && c <= 126; }
constexpr bool my_ispunct(int c) { return my_isprint(c) && !my_isalnum(c) && c != ' '; }
constexpr bool my_isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool my_isxdigit(int c) {
  return my_isdigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// A word character: a letter, a digit or the underscore.
constexpr bool my_isword(int c) { return my_isalnum(c) || c == '_'; }
// Folding under ERE_INSENSITIVE: A-Z to a-z, every other value unchanged.
constexpr int fold_char(int c) { return my_isupper(c) ? c - 'A' + 'a' : c; }

// ---------------------------------------------------------------------------
// Class sets: 32 bytes, one bit per byte value; the bit of value c is in byte
// c / 8 under bits[c % 8], most significant bit first. NUL is never a member.

constexpr int CCLASS_BYTES = 32;
constexpr unsigned char bits[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
constexpr bool cclass_has(const unsigned char *set, int c) { return (set[c / 8] & bits[c % 8]) != 0; }
inline void cclass_add(unsigned char *set, int c) { set[c / 8] |= bits[c % 8]; }

// ---------------------------------------------------------------------------
// Pattern lexer (lex.cpp). Positions are pointers into the NUL-terminated
// pattern, taken as unsigned bytes.

using PAT = const unsigned char *;

// Token codes of thisch (1 to 255 are literal characters).
constexpr int TOK_END = 0;
constexpr int TOK_DOT = -1;
constexpr int TOK_WORD = -2;     // \w
constexpr int TOK_NWORD = -3;    // \W
constexpr int TOK_DIGIT = -4;    // \d
constexpr int TOK_NDIGIT = -5;   // \D
constexpr int TOK_SPACE = -6;    // \s
constexpr int TOK_NSPACE = -7;   // \S
constexpr int TOK_LBRACKET = -8;
constexpr int TOK_RBRACKET = -9;
constexpr int TOK_LPAREN = -10;
constexpr int TOK_RPAREN = -11;
constexpr int TOK_LBRACE = -12;
constexpr int TOK_RBRACE = -13;
constexpr int TOK_QUERY = -14;
constexpr int TOK_PLUS = -15;
constexpr int TOK_STAR = -16;
constexpr int TOK_BAR = -17;
constexpr int TOK_START = -18;        // ^ or \`
constexpr int TOK_END_ANCHOR = -19;   // $ or \'
constexpr int TOK_WORD_START = -20;   // \<
constexpr int TOK_WORD_END = -21;     // \>
constexpr int TOK_NBOUNDARY = -22;    // \B
constexpr int TOK_BOUNDARY = -23;     // \y

// The codes that carry a value, each made and read by its own pair of
// functions (the lexer makes them, the parser reads them).
// A run of n ordinary characters (3 <= n <= 255) is a string of its first
// n - 1 characters, whose length len gives len - 1000: -998 to -746.
constexpr int TOK_STRING_BASE = -1000;
constexpr int tok_string(int len) { return TOK_STRING_BASE + len; }
constexpr int tok_string_len(int t) { return t - TOK_STRING_BASE; }
constexpr int TOK_STRING_MIN = tok_string(2);
constexpr int TOK_STRING_MAX = tok_string(254);
// ~c gives 1000 + c: 1000 to 1255.
constexpr int TOK_NCHAR_BASE = 1000;
constexpr int tok_nchar(int c) { return TOK_NCHAR_BASE + c; }
constexpr int tok_nchar_char(int t) { return t - TOK_NCHAR_BASE; }
constexpr int TOK_NCHAR_MAX = tok_nchar(255);
// \d (d from 1 to 9), the back-reference to sub-expression d - 1, gives
// d - 2001: -2000 to -1992.
constexpr int TOK_BACK_BASE = -2000;
constexpr int tok_back(int sub) { return TOK_BACK_BASE + sub; }  // sub zero-based
constexpr int tok_back_sub(int t) { return t - TOK_BACK_BASE; }
constexpr int TOK_BACK_MIN = tok_back(0);
constexpr int TOK_BACK_MAX = tok_back(8);

// The ranges of codes stay apart: the operators, the literals, strings,
// negated characters and back-references.
static_assert(TOK_BOUNDARY == -23 && TOK_STRING_MAX < TOK_BOUNDARY, "strings below the operators");
static_assert(TOK_BACK_MAX < TOK_STRING_MIN, "back-references below the strings");
static_assert(TOK_NCHAR_BASE > 255, "negated characters above the literals");
static_assert(TOK_STRING_MIN == -998 && TOK_STRING_MAX == -746 && TOK_NCHAR_MAX == 1255 && TOK_BACK_MIN == -2000 &&
                  TOK_BACK_MAX == -1992,
              "the ranges the lexer's table documents");
static_assert(tok_string_len(TOK_STRING_MAX) == 254 && tok_nchar_char(TOK_NCHAR_MAX) == 255 &&
                  tok_back_sub(TOK_BACK_MAX) == 8,
              "each decoder undoes its encoder");

int thisch(PAT p);
PAT nextch(PAT p);
int escaped(PAT p);       // p is just after a backslash
PAT past_escaped(PAT p);  // p is just after a backslash
int val_of_hex(int c);
int boring_string(PAT p);
PAT scan_number(PAT p, int *value);  // null when no digit stands at p

// ---------------------------------------------------------------------------
// Character classes (cclass.cpp).

// Class tokens of cclass_thisch (1 to 255 are literal members).
constexpr int CTOK_END = 0;
constexpr int CTOK_RBRACKET = -1;
constexpr int CTOK_CARET = -2;
constexpr int CTOK_RANGE = -3;
constexpr int CTOK_COLLATING = -4;    // [.
constexpr int CTOK_EQUIVALENCE = -5;  // [=
constexpr int CTOK_BAD_POSIX = -6;    // [: without a known name and :]
constexpr int CTOK_POSIX_BASE = -30;  // row i of posix_cclass gives i - 30
constexpr int ctok_posix(int row) { return CTOK_POSIX_BASE + row; }
constexpr int ctok_posix_row(int t) { return t - CTOK_POSIX_BASE; }

struct POSIX_CCLASS {
  int len;             // length of the name
  const char *name;    // "alnum" ...
  bool (*pred)(int c); // membership over 0-255
};
constexpr int N_POSIX_CCLASS = 11;
static_assert(ctok_posix(N_POSIX_CCLASS - 1) < CTOK_BAD_POSIX, "the class names' codes below the other class tokens");
extern const POSIX_CCLASS posix_cclass[N_POSIX_CCLASS];

// p is just after the "["; on success *stop is just after the closing "]".
unsigned char *compile_cclass(PAT p, PAT *stop, int flags, int *err);
int cclass_thisch(PAT p);
PAT cclass_nextch(PAT p);
int find_posix(PAT p);
void invert_cclass(unsigned char *set);

// ---------------------------------------------------------------------------
// Parser and match tree (parse.cpp).

enum : unsigned char {
  MATCH_EPSILON = 0,
  MATCH_CHARACTER = 1,
  MATCH_NCHARACTER = 2,
  MATCH_STRING = 3,
  MATCH_CCLASS = 4,
  MATCH_WORD = 5,
  MATCH_NWORD = 6,
  MATCH_DIGIT = 7,
  MATCH_NDIGIT = 8,
  MATCH_SPACE = 9,
  MATCH_NSPACE = 10,
  MATCH_DOT = 11,
  MATCH_QUERY = 12,
  MATCH_PLUS = 13,
  MATCH_STAR = 14,
  MATCH_REPEAT = 15,
  MATCH_ALT = 16,
  MATCH_CONCAT = 17,
  MATCH_SUB = 18,
  MATCH_START = 19,
  MATCH_END = 20,
  MATCH_WORD_START = 21,
  MATCH_WORD_END = 22,
  MATCH_NBOUNDARY = 23,
  MATCH_BOUNDARY = 24,
  MATCH_BACK = 25,
};

// The kinds that consume exactly one character: a leaf of one edge of one
// byte. shortest_match counts each as 1 (analyse.cpp); make_fsm_from_match
// builds each as a leaf (fsm.cpp).
constexpr bool match_is_one_character(unsigned char kind) {
  switch (kind) {
  case MATCH_CHARACTER:
  case MATCH_NCHARACTER:
  case MATCH_CCLASS:
  case MATCH_WORD:
  case MATCH_NWORD:
  case MATCH_DIGIT:
  case MATCH_NDIGIT:
  case MATCH_SPACE:
  case MATCH_NSPACE:
  case MATCH_DOT:
    return true;
  default:
    return false;
  }
}

// One node of the parsed pattern. Which fields mean something depends on
// `kind`; the others stay zero.
struct MATCH {
  unsigned char kind;
  unsigned char ch;        // CHARACTER, NCHARACTER
  unsigned char *string;   // STRING: counted string, a length byte then the bytes (owned)
  unsigned char *cclass;   // CCLASS: 32-byte set (owned)
  int min;                 // REPEAT
  int max;                 // REPEAT; -1: no maximum
  int sub;                 // BACK: zero-based sub-expression index
  MATCH *child;            // QUERY, PLUS, STAR, REPEAT, SUB (owned)
  MATCH *left;             // ALT, CONCAT (owned)
  MATCH *right;            // ALT, CONCAT (owned)
};

// The one shared node of the empty match: never freed, never written.
extern MATCH null_match;

// Groups may nest this deep (and the tree this deep); deeper patterns are
// refused with ERE_ERR_TOO_COMPLEX before the recursion can exhaust the stack.
constexpr int ERE_MAX_DEPTH = 1000;

MATCH *compile_match(PAT p, PAT *stop, int flags, int *err);
MATCH *compile_factors(PAT p, PAT *stop, int flags, int *err);
MATCH *compile_factor(PAT p, PAT *stop, int flags, int *err);
MATCH *compile_term(PAT p, PAT *stop, int flags, int *err);
int repeat_type_of(int token);  // a MATCH kind, or 255
MATCH *create_match(int *err);
void delete_match(MATCH *m);
bool got_backrefs(const MATCH *m);
MATCH *remove_subs(MATCH *m);

// ---------------------------------------------------------------------------
// Match-tree analysis (analyse.cpp).

int count_sub(const MATCH *m);
unsigned shortest_match(const MATCH *m);

// ---------------------------------------------------------------------------
// The machine (fsm.cpp, simplify.cpp).

#ifndef ERE_FSM_MAX_STATES
#define ERE_FSM_MAX_STATES 500
#endif
#ifndef ERE_FSM_MAX_EDGES
#define ERE_FSM_MAX_EDGES 1500
#endif
constexpr int FSM_MAX_STATES = ERE_FSM_MAX_STATES;
constexpr int FSM_MAX_EDGES = ERE_FSM_MAX_EDGES;

enum : unsigned char {
  EDGE_CHARACTER = 0,
  EDGE_NCHARACTER = 1,
  EDGE_STRING = 2,
  EDGE_DOT = 3,
  EDGE_CCLASS = 4,
  EDGE_WORD = 5,
  EDGE_NWORD = 6,
  EDGE_DIGIT = 7,
  EDGE_NDIGIT = 8,
  EDGE_SPACE = 9,
  EDGE_NSPACE = 10,
  EDGE_EPSILON = 11,
  EDGE_START = 12,
  EDGE_END = 13,
  EDGE_WORD_START = 14,
  EDGE_WORD_END = 15,
  EDGE_NBOUNDARY = 16,
  EDGE_BOUNDARY = 17,
  EDGE_SUB_START = 18,
  EDGE_SUB_END = 19,
  EDGE_BACK = 20,
};

// The ranges the code tests kinds by: the consuming kinds below EDGE_EPSILON,
// among them EDGE_WORD to EDGE_NSPACE (the kinds add_edge never merges),
// the zero-width kinds and among them the word tests.
constexpr bool edge_zero_width(unsigned char k) { return k >= EDGE_START && k <= EDGE_SUB_END; }
constexpr bool edge_word_test(unsigned char k) { return k >= EDGE_WORD_START && k <= EDGE_BOUNDARY; }
static_assert(EDGE_NSPACE + 1 == EDGE_EPSILON && EDGE_EPSILON + 1 == EDGE_START && EDGE_SUB_END + 1 == EDGE_BACK,
              "consuming kinds, epsilon, zero-width kinds, back-references");
static_assert(EDGE_WORD + 5 == EDGE_NSPACE && EDGE_WORD_START + 3 == EDGE_BOUNDARY,
              "the counted kinds and the word tests are ranges");

// The tree's anchors and word tests become edges of the same name: the two
// enumerations list them in the same order.
constexpr unsigned char edge_of_assertion(unsigned char match_kind) {
  return static_cast<unsigned char>(match_kind - MATCH_START + EDGE_START);
}
static_assert(edge_of_assertion(MATCH_START) == EDGE_START && edge_of_assertion(MATCH_END) == EDGE_END &&
                  edge_of_assertion(MATCH_WORD_START) == EDGE_WORD_START &&
                  edge_of_assertion(MATCH_WORD_END) == EDGE_WORD_END &&
                  edge_of_assertion(MATCH_NBOUNDARY) == EDGE_NBOUNDARY &&
                  edge_of_assertion(MATCH_BOUNDARY) == EDGE_BOUNDARY,
              "MATCH_START to MATCH_BOUNDARY and EDGE_START to EDGE_BOUNDARY in the same order");

// State flag bits.
constexpr unsigned char STATE_FINISH = 1;     // accepting
constexpr unsigned char STATE_VISITING = 2;   // on the current path of a search
constexpr unsigned char STATE_REACHABLE = 4;  // start state or target of a non-epsilon edge

// A state is an int index; -1 means none could be allocated.
using STATE = int;

struct EDGE {
  unsigned char kind;
  union {
    unsigned char ch;              // CHARACTER, NCHARACTER
    const unsigned char *string;   // STRING: points into the MATCH tree
    const unsigned char *cclass;   // CCLASS: points into the MATCH tree
    int sub;                       // BACK
  };
  const unsigned char *gate;  // position the backtracker entered this edge at; null when unused
  STATE to;                   // target state
  int next;                   // next edge of the same source state; -1 ends the list
};

// One fixed-size block: no allocation inside it, one release.
struct FSM {
  int n_states;
  int first_edge[FSM_MAX_STATES];      // per state, head of its edge list, or -1
  unsigned char flags[FSM_MAX_STATES]; // per state, STATE_ bits
  int n_edges;
  EDGE edges[FSM_MAX_EDGES];
};

FSM *create_fsm(int *err);
// Both take room in the machine's fixed tables, allocating nothing:
// add_state the next free state (-1 when the table is full), add_edge an
// edge at the head of `from`'s list unless an equal one is there (0 when
// the table is full).
STATE add_state(FSM *fsm);
int add_edge(STATE from, const EDGE *edge, FSM *fsm);
int add_edge_to_fsm_character(STATE from, STATE to, FSM *fsm, unsigned char ch);
int add_edge_to_fsm_ncharacter(STATE from, STATE to, FSM *fsm, unsigned char ch);
int add_edge_to_fsm_string(STATE from, STATE to, FSM *fsm, const unsigned char *string);
int add_edge_to_fsm_cclass(STATE from, STATE to, FSM *fsm, const unsigned char *cclass);
int add_edge_to_fsm_dot(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_word(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_nword(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_digit(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_ndigit(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_space(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_nspace(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_epsilon(STATE from, STATE to, FSM *fsm);
int add_edge_to_fsm_special(STATE from, STATE to, FSM *fsm, unsigned char kind);
int add_edge_to_fsm_back(STATE from, STATE to, FSM *fsm, int sub);
int make_fsm_from_match(const MATCH *m, FSM *fsm, STATE *start, STATE *finish);

// The chains of inner states of the string edges (chains.cpp), for the users
// that step one byte at a time. `keys` has room for one per EDGE_STRING edge
// and is left sorted by target, string and edge (the copies of one edge
// together); chain[i], per edge of the machine, is the number of the first
// inner state of edge i's chain, numbered from `first` on, and -1 for every
// edge that is not a string of two or more bytes. Returns the number of
// inner states.
struct STRING_KEY {
  STATE to;
  const unsigned char *string;
  int edge;
};
int string_chains(const FSM *fsm, STRING_KEY *keys, int first, int *chain);

// The epsilon searches skip revisits that cannot store an edge (see
// simplify.cpp); the machines are those of the naive searches, which
// tests/ere/support/ref_simplify.* keeps as the reference.
int remove_epsilons(STATE start, STATE finish, FSM *old_fsm, FSM *new_fsm);
void finish_states(STATE finish, FSM *old_fsm, FSM *new_fsm);
int is_finish_reachable(FSM *old_fsm, STATE s);
void determine_reachable(STATE start, FSM *old_fsm, FSM *new_fsm);
void copy_non_epsilons(FSM *old_fsm, FSM *new_fsm);
int follow_epsilons(FSM *old_fsm, FSM *new_fsm);
int copy_edges_reachable(FSM *old_fsm, FSM *new_fsm, STATE target, STATE s);

// ---------------------------------------------------------------------------
// The compiled pattern (compile.cpp).

// The matcher's fast path (dfa.cpp): the machine as a byte automaton and a
// bounded cache of its subset states, built at a handle's first match. A
// handle's dfa_status says whether it may have one: ere_compile sets
// DFA_UNTRIED; a handle made otherwise (tests build handles from hand-made
// trees) keeps DFA_NONE from the initialiser and only ever backtracks.
struct DFA;
constexpr int DFA_NONE = 0;     // no fast path: the machine has back-references, or the handle opts out
constexpr int DFA_UNTRIED = 1;  // not built yet (or its allocation failed: tried again next time)
constexpr int DFA_READY = 2;    // `dfa` is built

struct SPANS;
struct ERE {
  MATCH *match;       // the tree; the machine's string and class edges point into it
  int min_len;        // least number of characters any match consumes
  FSM *fsm;           // the epsilon-free machine
  STATE start_state;  // where every match begins
  DFA *dfa = nullptr;           // the fast path, owned; freed by ere_discard
  int dfa_status = DFA_NONE;    // DFA_NONE, DFA_UNTRIED or DFA_READY
  SPANS *spans = nullptr;       // the matcher with spans (spans.cpp), owned; null: the machine has back-references
};

// The anchored match with spans for machines without back-references
// (spans.cpp). spans_prepare builds its block, sized by the machine, at
// compile time: null with ERE_ERR_MEMORY stored when it cannot be allocated,
// null with nothing stored for a machine it does not serve (back-references).
// spans_run is then exactly what the backtracker (match_fsm) gives from
// `offset`: the best end and, when `subs` is given and there is a match, its
// spans; `limit` null means the end of the subject, else the latest end (not
// before the offset). It allocates nothing and touches no gate.
SPANS *spans_prepare(const FSM *fsm, STATE start, int *err);
const unsigned char *spans_run(SPANS *sp, int mode, const unsigned char *subject, std::size_t offset,
                               const unsigned char *limit, ERE_SUBS *subs);
// spans_run where `end` is known to be the match's end from `offset` (as
// the fast path found it) and `subs` is given: for a machine without groups
// it only stores n_subs 0.
const unsigned char *spans_at_end(SPANS *sp, int mode, const unsigned char *subject, int offset,
                                  const unsigned char *end, ERE_SUBS *subs);
void spans_free(SPANS *sp);

// An inner state of a string's chain (chains.cpp): it expects byte `ch` and
// leads to `next` (the next inner state, or the string edge's target).
struct CHAIN_STEP {
  unsigned char ch;
  int next;
};

// What the paths to a known end read of the simulation's machine: states
// 0 .. n_fsm - 1 are the machine's, the inner states of the chains follow
// (n_all in all); chain[edge] is the state a string edge's first byte leads
// to; arc_first and arcs the machine's edges per state, in list order.
struct SPANS_MACHINE {
  const FSM *fsm;
  STATE start;
  int n_all;
  const CHAIN_STEP *inner;  // per inner state (index - n_fsm)
  const int *chain;
  const int *arc_first;
  const int *arcs;
};

// The byte classes of a machine (onepass.cpp): bytes that every consuming
// edge and every inner state takes alike share a class (NUL's is never
// taken). Fills cls[256]; returns the number of classes.
int byte_classes(const FSM *fsm, const CHAIN_STEP *inner, int n_inner, unsigned char *cls);

// The paths to a known end by tables (onepass.cpp), in every mode (mode 0's
// made at compile time, the others' at their first use), for machines
// without back-references: per thread state, context of the position (for
// the assertions) and byte class, the states the byte leads to, in the
// backtracker's order of their first trails (with ERE_SHORTEST, of their
// last), with those trails' group edges. Where each list holds one state at
// most the machine is one-pass and the table alone gives the backtracker's
// path, one step per byte; else the guided walk takes at each byte the first
// state that can still reach the end (sets made backward from it, by windows).
// onepass_prepare builds the tables of a mode: null for a machine it does
// not serve, null with ERE_ERR_MEMORY stored when their memory cannot be
// had. onepass_at_end gives the backtracker's spans of the match
// from `offset` that ends at `end`; false, subs unchanged, where it
// declines (the guided walk's scratch cannot be had or its sets fill up
// twice) or `end` is no match's end.
struct ONEPASS;
ONEPASS *onepass_prepare(const SPANS_MACHINE &m, int mode, int *err);
bool onepass_at_end(ONEPASS *op, const unsigned char *subject, int offset, const unsigned char *end,
                    ERE_SUBS *subs);
bool onepass_is_one_pass(const ONEPASS *op);
void onepass_free(ONEPASS *op);
// A handle's tables of mode 0, or null when its spans do not take them
// (the query of the tests: spans_one_pass tells whether they are
// one-pass); spans_mode_tables those of any mode (its own lists: with
// ERE_SHORTEST the backtracker's last trails, with ERE_STOP_AT_FINISH none
// past an accepting state), made at their first use but mode 0's (null also
// when they cannot be had).
ONEPASS *spans_tables(const SPANS *sp);
ONEPASS *spans_mode_tables(SPANS *sp, int mode);
inline bool spans_one_pass(const SPANS *sp) { return onepass_is_one_pass(spans_tables(sp)); }
// Test hook: the most sets and the window (in positions) of the guided
// walks whose scratch is made from now on (0: the defaults).
void ere_test_guide(int max_sets, int window);

// The search for the first path to a known end (bitstate.cpp), for
// spans_at_end: the backtracker's spans of the match from `offset` that ends
// at `end`, by a depth-first search in the backtracker's order that enters
// each (state, position) at most once plus once per zero-width cycle back to
// it. `arc_first` and `arcs` are the machine's edges per state, in list order
// (n_states + 1 and n_edges entries). False, with `subs` unchanged, where it
// does not serve: its bitmap of states x (end - offset + 1) bits would pass
// BITSTATE_BUDGET bytes, or its scratch (kept in *scratch between calls,
// freed by bitstate_free) cannot be had; the simulation then answers.
constexpr std::size_t BITSTATE_BUDGET = 256 * 1024;
struct BITSTATE;
struct BS_MACHINE {
  const FSM *fsm;
  STATE start;
  const int *arc_first;
  const int *arcs;
};
bool bitstate_at_end(BITSTATE **scratch, const BS_MACHINE &m, int mode, const unsigned char *subject, int offset,
                     const unsigned char *end, ERE_SUBS *subs);
void bitstate_free(BITSTATE *bs);

// ---------------------------------------------------------------------------
// What both of those keep of a path (spans.cpp, bitstate.cpp): the part of
// its spans that its future reads. Positions are kept modulo 2^32: every
// span of an answer that an int can hold is below INT_MAX and so exact, and
// match.cpp refuses the other answers.
struct SREC {
  int depth;                    // groups open on the path
  int n_subs;                   // outermost groups completed
  ERE_SUB spans[ERE_MAX_SUBS];  // their spans; while depth > 0, spans[n_subs].offset is the open one's
};

// The number of spans a record's future can read.
inline int srec_used(const SREC &r) {
  int n = r.n_subs + (r.depth > 0 ? 1 : 0);
  return n < ERE_MAX_SUBS ? n : ERE_MAX_SUBS;
}
inline void srec_copy(SREC &to, const SREC &from) {
  to.depth = from.depth;
  to.n_subs = from.n_subs;
  int n = srec_used(from);
  for (int i = 0; i < n; ++i)
    to.spans[i] = from.spans[i];
}

// The spans of an answer: the record's completed groups, at most
// ERE_MAX_SUBS of them.
inline void srec_report(const SREC &r, ERE_SUBS *subs) {
  int n = r.n_subs < ERE_MAX_SUBS ? r.n_subs : ERE_MAX_SUBS;
  subs->n_subs = n;
  for (int i = 0; i < n; ++i)
    subs->spans[i] = r.spans[i];
}

// A group edge (EDGE_SUB_START or EDGE_SUB_END) taken at `at`: the record
// changed and what srec_undo needs to take it back; false, the record
// unchanged, for a close without its open (no machine built from a tree has
// one).
enum : unsigned char { UNDO_NONE, UNDO_SSUB, UNDO_ESUB };
inline bool srec_group(SREC &r, unsigned char kind, unsigned at, unsigned char *undo) {
  if (kind == EDGE_SUB_START) {
    if (r.depth == 0 && r.n_subs < ERE_MAX_SUBS)
      r.spans[r.n_subs].offset = static_cast<int>(at);
    ++r.depth;
    *undo = UNDO_SSUB;
    return true;
  }
  if (r.depth == 0)
    return false;
  if (--r.depth == 0) {
    if (r.n_subs < ERE_MAX_SUBS) {
      ERE_SUB &span = r.spans[r.n_subs];
      span.length = static_cast<int>(at - static_cast<unsigned>(span.offset));
    }
    ++r.n_subs;
  }
  *undo = UNDO_ESUB;
  return true;
}
inline void srec_undo(SREC &r, unsigned char undo) {
  if (undo == UNDO_SSUB) {
    --r.depth;
  } else if (undo == UNDO_ESUB) {
    if (r.depth == 0)
      --r.n_subs;
    ++r.depth;
  }
}

// Whether a one-byte consuming edge (any consuming kind but EDGE_STRING)
// takes byte c, not the NUL.
inline bool edge_takes(const EDGE &e, unsigned c) {
  int ic = static_cast<int>(c);
  switch (e.kind) {
  case EDGE_CHARACTER: return c == e.ch;
  case EDGE_NCHARACTER: return c != e.ch;
  case EDGE_DOT: return true;
  case EDGE_CCLASS: return cclass_has(e.cclass, ic);
  case EDGE_WORD: return my_isword(ic);
  case EDGE_NWORD: return !my_isword(ic);
  case EDGE_DIGIT: return my_isdigit(ic);
  case EDGE_NDIGIT: return !my_isdigit(ic);
  case EDGE_SPACE: return my_isspace(ic);
  case EDGE_NSPACE: return !my_isspace(ic);
  default: return false;
  }
}

// The fast path. dfa_prepare builds the handle's fast path when it has none
// yet and tells whether it has one (false: the machine has back-references,
// the handle opts out, or the allocation failed, to be tried again next time).
// dfa_run is then the anchored match from `offset` in mode `mode`: the best
// end (null for no match), exactly what the backtracker (match_fsm) gives
// without spans; `limit` null means the end of the subject, else the latest
// end (not before the offset). It touches no gate and no caller record.
bool dfa_prepare(ERE *ere);
inline bool dfa_ready(ERE *ere, bool may_build) {
  return ere->dfa_status == DFA_READY || (may_build && dfa_prepare(ere));
}
const unsigned char *dfa_run(DFA *dfa, int mode, const unsigned char *subject, std::size_t offset,
                             const unsigned char *limit);
// dfa_run up to the end of the subject, as ere_match returns it: the length
// of the match from `offset`, or -1.
int dfa_length(DFA *dfa, int mode, const unsigned char *subject, int offset);
void dfa_free(DFA *dfa);

// ere_match_fwd and ere_match_bwd without spans over a built fast path
// (search.cpp): one pass over the subject finds the start, dfa_run from it
// the end; results, stored offsets and lengths exactly those of the searches
// by one anchored match per start. 1 with the match stored, 0 for none,
// ERE_TOO_LONG.
int search_fwd(DFA *dfa, int mode, const unsigned char *subject, int offset, int *match_offset,
               int *match_length);
int search_bwd(DFA *dfa, int mode, const unsigned char *subject, int end, int *match_offset,
               int *match_length);

// Test hooks: the number of subset states a DFA built from now on may cache
// (0 restores the default), and the number of subset states of a handle's
// cache now, the dead state included (0 when it has none).
void ere_test_dfa_states(int max_states);
int ere_test_dfa_cached(const ERE *ere);
// Test hook: the FACT_ bits (dfa_internal.h) of a handle's automaton, or -1
// when it has none (not built yet, or no fast path).
int ere_test_dfa_facts(const ERE *ere);
// Test hook: the number of byte sets of a handle's row (DFA::row_k), 0
// when its automaton has none, -1 when it has no automaton.
int ere_test_dfa_row(const ERE *ere);
// Test hook: which whole-name match ere_match takes in mode 0 without spans:
// 1 the row's window (DFA::row_whole), 2 the loop with its first-byte and
// needed-byte looks (its first state known: DFA::fast_row), 0 neither
// (dfa_run from the offset), -1 when the handle has no automaton.
int ere_test_dfa_whole(const ERE *ere);

// ---------------------------------------------------------------------------
// The matcher (match.cpp).

// The records of the backtracker in its recursive form, with positions as
// ints: the reference backtracker of tests/ere/support/ref_backtrack.* (which
// defines cx) and the fuzzers' cost count use them. match.cpp's backtracker
// keeps its own, with positions as sizes, so that a group may open past
// INT_MAX.
struct SUB_LEVEL {
  int n_subs;                   // groups completed at this level on the current path
  ERE_SUB spans[ERE_MAX_SUBS];  // spans 0 to 8
  SUB_LEVEL *outer;             // the enclosing level; null for the outermost
};

struct BACKTRACK_CONTEXT {
  FSM *fsm;
  int mode;
  const unsigned char *subject;  // first character of the subject string
  const unsigned char *limit;    // latest position at which a match may end
  const unsigned char *best;     // end of the best match so far; null for none
  SUB_LEVEL *level;              // the current level
  SUB_LEVEL *top;                // the outermost level
  ERE_SUBS *subs;                // the caller's record, or null
};

// The context of the reference backtracker in progress.
extern thread_local BACKTRACK_CONTEXT *cx;

// The anchored backtracker under the three public operations: the end of the
// best match, or null (also when the backtracker's stack could not grow; see
// match.cpp, which keeps the backtracker on an explicit stack;
// tests/ere/support/ref_backtrack.* holds the recursive form as the
// reference).
const unsigned char *match_fsm(FSM *fsm, int mode, const unsigned char *subject, int offset,
                               int limit, STATE start_state, ERE_SUBS *subs);

#endif
