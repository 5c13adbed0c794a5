// compile.cpp: the compile side of the public interface.
//
// ere_compile orders the phases: parse (compile_match), refuse a stray `)`,
// count the groups (more than 20 is refused), measure the minimum length,
// build the machine with epsilon edges (make_fsm_from_match) into a work
// machine, copy it without epsilon edges into the final machine
// (remove_epsilons), free the work machine, and prepare the spans block
// (spans_prepare, spans.cpp; none for a machine with back-references). Every
// failure frees exactly what the earlier steps built; the caller gets a null
// handle and the code. ere_discard frees the tree (never null_match), the
// machine, the matcher's fast path (dfa.cpp; none until the handle's first
// match), the spans block and the handle.
// ere_error maps a code to its fixed message.
//
// Cost: that of the phases; the two machines are one fixed-size block each.
//
// Tests: tests/ere/back/compile_test.cpp (codes 7, 17, 18, messages, the empty
// pattern, ERE_INSENSITIVE, every allocation failed in turn under
// LeakSanitizer) and tests/ere_dos16/.
#include "ere_internal.h"

namespace {

// Indexed by code; entry 0 (ERE_ERR_OK) has no message. Sized by the last
// code of ere.h, ERE_ERR_EBCDIC_RANGE: a code added after it must move the
// size, and a message left out fails the check below.
constexpr const char *errlist[ERE_ERR_EBCDIC_RANGE + 1] = {
    nullptr,
    "out of memory",
    "unfinished sub-expression",
    "unexpected range specifier '-'",
    "unfinished range specification",
    "unfinished character class",
    "unexpected ']'",
    "unexpected ')'",
    "unexpected '?'",
    "unexpected '+'",
    "unexpected '*'",
    "unexpected '{'",
    "unexpected '}'",
    "bad minimum in counted repetition",
    "bad maximum in counted repetition",
    "unfinished counted repetition",
    "bad counted repetition",
    "too many sub-expressions",
    "too complex",
    "POSIX collating symbols not supported",
    "POSIX equivalence classes not supported",
    "bad POSIX character class",
    "bad '\\' in substitution string",
    "bad backreference in substitution string",
    "substituted string is too long",
    "bad EBCDIC character class range",
};
constexpr bool every_code_has_a_message() {
  for (int code = ERE_ERR_OK + 1; code <= ERE_ERR_EBCDIC_RANGE; ++code)
    if (errlist[code] == nullptr)
      return false;
  return true;
}
static_assert(every_code_has_a_message(), "a message for every code of ere.h");

// More groups than this are refused; exactly this many compile.
constexpr int ERE_MAX_GROUPS = 20;

}  // namespace

ERE *ere_compile(const char *pattern, int flags, int *err) {
  *err = ERE_ERR_OK;
  ERE *ere = static_cast<ERE *>(ere_malloc(sizeof(ERE)));
  if (ere == nullptr) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  PAT stop = nullptr;
  ere->match = compile_match(reinterpret_cast<PAT>(pattern), &stop, flags, err);
  if (ere->match == nullptr) {
    ere_free(ere);
    return nullptr;
  }
  if (thisch(stop) == TOK_RPAREN) {
    delete_match(ere->match);
    ere_free(ere);
    *err = ERE_ERR_UNEXPECTED_RPAREN;
    return nullptr;
  }
  if (count_sub(ere->match) > ERE_MAX_GROUPS) {
    delete_match(ere->match);
    ere_free(ere);
    *err = ERE_ERR_TOO_MANY_SUBS;
    return nullptr;
  }
  ere->min_len = static_cast<int>(shortest_match(ere->match));
  FSM *work = create_fsm(err);
  if (work == nullptr) {
    delete_match(ere->match);
    ere_free(ere);
    return nullptr;
  }
  STATE start, finish;
  if (!make_fsm_from_match(ere->match, work, &start, &finish)) {
    ere_free(work);
    delete_match(ere->match);
    ere_free(ere);
    *err = ERE_ERR_TOO_COMPLEX;
    return nullptr;
  }
  ere->fsm = create_fsm(err);
  if (ere->fsm == nullptr) {
    ere_free(work);
    delete_match(ere->match);
    ere_free(ere);
    return nullptr;
  }
  if (!remove_epsilons(start, finish, work, ere->fsm)) {
    ere_free(ere->fsm);
    ere_free(work);
    delete_match(ere->match);
    ere_free(ere);
    *err = ERE_ERR_TOO_COMPLEX;
    return nullptr;
  }
  ere_free(work);
  ere->start_state = start;
  ere->spans = spans_prepare(ere->fsm, start, err);
  if (ere->spans == nullptr && *err != ERE_ERR_OK) {
    ere_free(ere->fsm);
    delete_match(ere->match);
    ere_free(ere);
    return nullptr;
  }
  ere->dfa = nullptr;  // built at the handle's first match (dfa.cpp)
  ere->dfa_status = DFA_UNTRIED;
  return ere;
}

int ere_min_len(const ERE *ere) { return ere->min_len; }

void ere_discard(ERE *ere) {
  delete_match(ere->match);
  ere_free(ere->fsm);
  dfa_free(ere->dfa);
  spans_free(ere->spans);
  ere_free(ere);
}

// A code outside 0..25 is no code the engine stores; it gets the fixed text
// "unknown error" rather than a null pointer, so that a caller that prints
// the message (as the front end does, through "%s") never prints a null.
const char *ere_error(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof errlist / sizeof errlist[0]))
    return "unknown error";
  return errlist[code];
}
