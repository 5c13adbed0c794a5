// tree.h: MATCH trees built by hand for the machine and matcher tests, so
// that construction, simplification and the backtracker are tested on exactly
// the tree meant (and independently of the parser), plus a seeded generator of
// random trees and the steps of ere_compile that turn a tree into a handle.
#ifndef SARN_TESTS_ERE_BACK_TREE_H
#define SARN_TESTS_ERE_BACK_TREE_H

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "dump_fsm.h"
#include "ere_internal.h"

// Owns every node and payload it hands out.
struct TREE {
  std::deque<MATCH> nodes;
  std::deque<std::vector<unsigned char>> data;

  MATCH *node(unsigned char kind) {
    nodes.emplace_back();
    MATCH *m = &nodes.back();
    std::memset(m, 0, sizeof *m);
    m->kind = kind;
    return m;
  }
  MATCH *eps() { return node(MATCH_EPSILON); }
  MATCH *chr(char c) {
    MATCH *m = node(MATCH_CHARACTER);
    m->ch = static_cast<unsigned char>(c);
    return m;
  }
  MATCH *nchr(char c) {
    MATCH *m = node(MATCH_NCHARACTER);
    m->ch = static_cast<unsigned char>(c);
    return m;
  }
  MATCH *str(const char *s) {
    MATCH *m = node(MATCH_STRING);
    std::size_t n = std::strlen(s);
    data.emplace_back(n + 1);
    data.back()[0] = static_cast<unsigned char>(n);
    std::memcpy(data.back().data() + 1, s, n);
    m->string = data.back().data();
    return m;
  }
  MATCH *cls(const char *members) {
    MATCH *m = node(MATCH_CCLASS);
    data.emplace_back(CCLASS_BYTES, 0);
    for (const char *c = members; *c; ++c)
      cclass_add(data.back().data(), static_cast<unsigned char>(*c));
    m->cclass = data.back().data();
    return m;
  }
  MATCH *back(int k) {
    MATCH *m = node(MATCH_BACK);
    m->sub = k;
    return m;
  }
  MATCH *one(unsigned char kind, MATCH *child) {
    MATCH *m = node(kind);
    m->child = child;
    return m;
  }
  MATCH *query(MATCH *x) { return one(MATCH_QUERY, x); }
  MATCH *plus(MATCH *x) { return one(MATCH_PLUS, x); }
  MATCH *star(MATCH *x) { return one(MATCH_STAR, x); }
  MATCH *sub(MATCH *x) { return one(MATCH_SUB, x); }
  MATCH *repeat(MATCH *x, int min, int max) {
    MATCH *m = one(MATCH_REPEAT, x);
    m->min = min;
    m->max = max;
    return m;
  }
  MATCH *two(unsigned char kind, MATCH *l, MATCH *r) {
    MATCH *m = node(kind);
    m->left = l;
    m->right = r;
    return m;
  }
  MATCH *alt(MATCH *l, MATCH *r) { return two(MATCH_ALT, l, r); }
  MATCH *cat(MATCH *l, MATCH *r) { return two(MATCH_CONCAT, l, r); }
};

// A random tree over a small alphabet (a, b, 1, blank, -): every node kind
// occurs; groups, back-references 1 to 3, counted repetitions with small
// counts. `depth` bounds the nesting.
inline MATCH *random_tree(TREE &t, std::mt19937 &rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  if (depth == 0 || pick(4) == 0) {
    switch (pick(20)) {
    case 0: return t.eps();
    case 1: case 2: case 3: return t.chr('a');
    case 4: case 5: return t.chr('b');
    case 6: return t.nchr('a');
    case 7: return t.str("ab");
    case 8: return t.node(MATCH_DOT);
    case 9: return t.cls("a1");
    case 10: return t.node(static_cast<unsigned char>(MATCH_WORD + pick(6)));  // \w \W \d \D \s \S
    case 11: case 12: return t.node(static_cast<unsigned char>(MATCH_START + pick(6)));  // anchors
    case 13: return t.back(pick(3));
    case 14: return t.chr('1');
    case 15: return t.chr(' ');
    default: return t.chr('-');
    }
  }
  const int choice = pick(9);
  switch (choice) {
  case 0: return t.query(random_tree(t, rng, depth - 1));
  case 1: return t.plus(random_tree(t, rng, depth - 1));
  case 2: return t.star(random_tree(t, rng, depth - 1));
  case 3: {
    int min = pick(3);
    int max = pick(3) == 0 ? -1 : min + pick(3);
    return t.repeat(random_tree(t, rng, depth - 1), min, max);
  }
  case 4: case 5: case 6: {
    // The right operand is drawn first, in a statement of its own: the
    // order of two calls in one argument list is the compiler's choice, so
    // a fixed seed would give other trees under another compiler.
    MATCH *right = random_tree(t, rng, depth - 1);
    MATCH *left = random_tree(t, rng, depth - 1);
    return choice == 4 ? t.alt(left, right) : t.cat(left, right);
  }
  default: return t.sub(random_tree(t, rng, depth - 1));
  }
}

// A random subject of 0 to max_len bytes of `alphabet` (by default the
// trees' own).
inline std::string random_subject(std::mt19937 &rng, int max_len, const char *alphabet = "ab1 -") {
  int n = static_cast<int>(rng() % static_cast<unsigned>(max_len + 1));
  std::size_t k = std::strlen(alphabet);
  std::string s;
  for (int i = 0; i < n; ++i)
    s += alphabet[rng() % k];
  return s;
}

// Steps 7 to 11 of ere_compile on a hand-built tree: a handle whose match is
// the caller's tree (not owned) and whose min_len is 0, or null with
// ERE_ERR_TOO_COMPLEX / ERE_ERR_MEMORY in *err. Free with free_handle.
inline ERE *handle_from_tree(const MATCH *m, int *err) {
  *err = 0;
  FSM *work = create_fsm(err);
  if (work == nullptr)
    return nullptr;
  STATE start, finish;
  FSM *final_fsm = nullptr;
  if (!make_fsm_from_match(m, work, &start, &finish) || (final_fsm = create_fsm(err)) == nullptr ||
      !remove_epsilons(start, finish, work, final_fsm)) {
    if (*err == 0)
      *err = ERE_ERR_TOO_COMPLEX;
    ere_free(final_fsm);
    ere_free(work);
    return nullptr;
  }
  ere_free(work);
  ERE *e = new ERE;
  e->match = const_cast<MATCH *>(m);
  e->min_len = 0;
  e->fsm = final_fsm;
  e->start_state = start;
  return e;
}

inline void free_handle(ERE *e) {
  if (e == nullptr)
    return;
  ere_free(e->fsm);
  delete e;
}

// The differential rounds on random trees that the matchers' tests share:
// `rounds` trees of depth 1 to 5 from `seed`, each made into a handle
// (trees too complex for the machine are left out), given to `prepare`
// (false: the tree is left out, its handle already released), then
// `subjects` random subjects of up to 7 bytes, each checked by
// check(e, subject, name), name telling the round and the machine; the
// handle is released by `release` (which frees what prepare added) and
// free_handle. Returns the number of trees checked.
template <class PREPARE, class CHECK, class RELEASE>
int random_tree_rounds(unsigned seed, int rounds, int subjects, PREPARE prepare, CHECK check, RELEASE release) {
  std::mt19937 rng(seed);
  int checked = 0;
  for (int round = 0; round < rounds; ++round) {
    TREE t;
    MATCH *m = random_tree(t, rng, 1 + round % 5);
    int err;
    ERE *e = handle_from_tree(m, &err);
    if (e == nullptr)
      continue;  // too complex for the machine
    if (!prepare(e)) {
      free_handle(e);
      continue;
    }
    for (int k = 0; k < subjects; ++k)
      check(e, random_subject(rng, 7), "round " + std::to_string(round) + ": " + dump_fsm(e->fsm));
    ++checked;
    release(e);
    free_handle(e);
  }
  return checked;
}

#endif
