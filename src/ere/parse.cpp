// parse.cpp: the recursive-descent parser that turns a pattern into a tree
// of MATCH nodes, one function per level of precedence, loosest first:
//
//   pattern      := alternation END            (a ")" there: ere_compile
//                                               refuses it)
//   alternation  := concatenation ( "|" concatenation )*     compile_match
//   concatenation:= factor factor*   until END, ")" or "|"   compile_factors
//   factor       := term ( "?" | "+" | "*" | "{" count "}" )* compile_factor
//   count        := m | m "," | m "," n    decimal, no blanks, read from the
//                                          text itself, not through the lexer
//   term         := empty (at END, ")" or "|")                compile_term
//                 | char | ~char | string | . | \w \W \d \D \s \S
//                 | "[" class "]" | "(" alternation ")"
//                 | ^ $ \` \' \< \> \B \y | \1 ... \9
//
// Alternation and concatenation are left-associative (a|b|c is
// ALT(ALT(a,b),c)); operators stack, each applying to all before it (a{2}{3}
// is REPEAT(3,3,REPEAT(2,2,a))). Every empty place is the shared null_match.
// Under ERE_INSENSITIVE characters, excluded characters and strings are
// folded to lower case (classes fold themselves, see cclass.cpp).
//
// When a group closes, the groups of its own level are dropped unless that
// level holds a back-reference (got_backrefs, remove_subs): the matcher
// records spans per level, and nothing can read the spans of such groups.
//
// The tree, as parsed, is at most ERE_MAX_DEPTH nodes deep ("The depth
// limit" below), so no later walk of it can exhaust the stack.
//
// Cost: linear in the pattern (the lexer rescans a run of up to 255
// characters per question); recursion depth at most ERE_MAX_DEPTH groups.
// Every failure frees all the parser built and stores exactly one code.
//
// Tests: tests/ere/front/parse_test.cpp, depth_test.cpp, alloc_fail_test.cpp,
// random_test.cpp.
#include <algorithm>
#include <cstring>

#include "ere_internal.h"

MATCH null_match = {};

namespace {

// ---------------------------------------------------------------------------
// The depth limit.
//
// The parser recurses once per open group, and the later walks of the
// tree (delete_match, count_sub, shortest_match, pruning, the machine
// builder) recurse along every chain of nodes, including the left-leaning
// chains of concatenation and alternation: 5000 dots make a chain 5000 deep.
// So the tree, as parsed (before pruning), may be at most ERE_MAX_DEPTH
// nodes deep, a leaf counting 1; a deeper pattern is refused with
// ERE_ERR_TOO_COMPLEX when the node that would go too deep is built (at a
// "(" that would nest ERE_MAX_DEPTH groups deep, at an operator, or after the
// right operand of an alternation or concatenation), so the first error from
// the left is reported and no walk can exhaust the stack, whatever the
// pattern's length. A tree that deep would need more states than the
// machine holds anyway (unless it sits under {0}, an accepted cost).
// ---------------------------------------------------------------------------

// The depth-tracking forms of the four parse functions. `nest` is the
// number of groups open around the position; *depth receives the depth of
// the subtree built (a leaf, null_match included, is 1).
MATCH *parse_alternation(PAT p, PAT *stop, int flags, int *err, int nest, int *depth);
MATCH *parse_concatenation(PAT p, PAT *stop, int flags, int *err, int nest, int *depth);
MATCH *parse_factor(PAT p, PAT *stop, int flags, int *err, int nest, int *depth);
MATCH *parse_term(PAT p, PAT *stop, int flags, int *err, int nest, int *depth);

int fold_if(int flags, int c) { return (flags & ERE_INSENSITIVE) ? fold_char(c) : c; }

MATCH *fail(int *err, int code) {
  *err = code;
  return nullptr;
}

bool ends_concatenation(int t) { return t == TOK_END || t == TOK_RPAREN || t == TOK_BAR; }

// Joins `left` and `right` under a new node of `kind` (ALT or CONCAT); on
// failure deletes both and stores the code.
MATCH *join(unsigned char kind, MATCH *left, int left_depth, MATCH *right, int right_depth,
            int *err, int *depth) {
  int d = 1 + std::max(left_depth, right_depth);
  MATCH *m = d > ERE_MAX_DEPTH ? nullptr : create_match(err);
  if (!m) {
    if (d > ERE_MAX_DEPTH)
      *err = ERE_ERR_TOO_COMPLEX;
    delete_match(left);
    delete_match(right);
    return nullptr;
  }
  m->kind = kind;
  m->left = left;
  m->right = right;
  *depth = d;
  return m;
}

MATCH *parse_alternation(PAT p, PAT *stop, int flags, int *err, int nest, int *depth) {
  int d;
  MATCH *tree = parse_concatenation(p, &p, flags, err, nest, &d);
  if (!tree)
    return nullptr;
  while (thisch(p) == TOK_BAR) {
    int dr;
    MATCH *right = parse_concatenation(nextch(p), &p, flags, err, nest, &dr);
    if (!right) {
      delete_match(tree);
      return nullptr;
    }
    tree = join(MATCH_ALT, tree, d, right, dr, err, &d);
    if (!tree)
      return nullptr;
  }
  *stop = p;
  *depth = d;
  return tree;
}

MATCH *parse_concatenation(PAT p, PAT *stop, int flags, int *err, int nest, int *depth) {
  int d;
  MATCH *tree = parse_factor(p, &p, flags, err, nest, &d);
  if (!tree)
    return nullptr;
  while (!ends_concatenation(thisch(p))) {
    int dr;
    MATCH *right = parse_factor(p, &p, flags, err, nest, &dr);
    if (!right) {
      delete_match(tree);
      return nullptr;
    }
    tree = join(MATCH_CONCAT, tree, d, right, dr, err, &d);
    if (!tree)
      return nullptr;
  }
  *stop = p;
  *depth = d;
  return tree;
}

// Reads the counts of "{m}", "{m,}" or "{m,n}"; p is just after the "{".
// Returns the position after the "}", or null with the code stored.
PAT read_counts(PAT p, MATCH *m, int *err) {
  p = scan_number(p, &m->min);
  if (!p) {
    *err = ERE_ERR_BAD_MIN;
    return nullptr;
  }
  m->max = m->min;
  if (*p == ',') {
    ++p;
    if (*p == '}') {
      m->max = -1;
    } else {
      p = scan_number(p, &m->max);
      if (!p) {
        *err = ERE_ERR_BAD_MAX;
        return nullptr;
      }
    }
  }
  if (*p != '}') {
    *err = ERE_ERR_UNFINISHED_COUNT;
    return nullptr;
  }
  ++p;
  // Compared unsigned, so that a max of -1 (no maximum) passes.
  if (static_cast<unsigned>(m->max) < static_cast<unsigned>(m->min)) {
    *err = ERE_ERR_BAD_COUNT;
    return nullptr;
  }
  return p;
}

MATCH *parse_factor(PAT p, PAT *stop, int flags, int *err, int nest, int *depth) {
  int d;
  MATCH *tree = parse_term(p, &p, flags, err, nest, &d);
  if (!tree)
    return nullptr;
  for (;;) {
    int kind = repeat_type_of(thisch(p));
    if (kind == 255)
      break;
    MATCH *m = d + 1 > ERE_MAX_DEPTH ? nullptr : create_match(err);
    if (!m) {
      if (d + 1 > ERE_MAX_DEPTH)
        *err = ERE_ERR_TOO_COMPLEX;
      delete_match(tree);
      return nullptr;
    }
    m->kind = static_cast<unsigned char>(kind);
    p = nextch(p);
    if (kind == MATCH_REPEAT) {
      p = read_counts(p, m, err);
      if (!p) {
        ere_free(m);
        delete_match(tree);
        return nullptr;
      }
    }
    m->child = tree;
    tree = m;
    ++d;
  }
  *stop = p;
  *depth = d;
  return tree;
}

MATCH *parse_term(PAT p, PAT *stop, int flags, int *err, int nest, int *depth) {
  int t = thisch(p);
  switch (t) {
    case TOK_STAR: return fail(err, ERE_ERR_UNEXPECTED_STAR);
    case TOK_PLUS: return fail(err, ERE_ERR_UNEXPECTED_PLUS);
    case TOK_QUERY: return fail(err, ERE_ERR_UNEXPECTED_QUERY);
    case TOK_LBRACE: return fail(err, ERE_ERR_UNEXPECTED_LBRACE);
    case TOK_RBRACE: return fail(err, ERE_ERR_UNEXPECTED_RBRACE);
    case TOK_RBRACKET: return fail(err, ERE_ERR_UNEXPECTED_RBRACKET);
    case TOK_END:
    case TOK_RPAREN:
    case TOK_BAR:
      *stop = p;
      *depth = 1;
      return &null_match;
    case TOK_LPAREN:
      // This group would nest nest + 1 deep and its SUB node sit above a
      // leaf at least: refuse before recursing any further.
      if (nest + 1 >= ERE_MAX_DEPTH)
        return fail(err, ERE_ERR_TOO_COMPLEX);
      break;
    default:
      break;
  }

  MATCH *m = create_match(err);
  if (!m)
    return nullptr;
  *depth = 1;

  if (t >= TOK_NCHAR_BASE && t <= TOK_NCHAR_MAX) {
    m->kind = MATCH_NCHARACTER;
    m->ch = static_cast<unsigned char>(fold_if(flags, tok_nchar_char(t)));
  } else if (t >= TOK_STRING_MIN && t <= TOK_STRING_MAX) {
    int len = tok_string_len(t);
    auto *s = static_cast<unsigned char *>(ere_malloc(static_cast<std::size_t>(len) + 1));
    if (!s) {
      ere_free(m);
      return fail(err, ERE_ERR_MEMORY);
    }
    s[0] = static_cast<unsigned char>(len);
    for (int i = 0; i < len; ++i)
      s[i + 1] = static_cast<unsigned char>(fold_if(flags, p[i]));
    m->kind = MATCH_STRING;
    m->string = s;
  } else if (t >= TOK_BACK_MIN && t <= TOK_BACK_MAX) {
    m->kind = MATCH_BACK;
    m->sub = tok_back_sub(t);
  } else if (t == TOK_LBRACKET) {
    m->cclass = compile_cclass(p + 1, stop, flags, err);
    if (!m->cclass) {
      ere_free(m);
      return nullptr;
    }
    m->kind = MATCH_CCLASS;
    return m;
  } else if (t == TOK_LPAREN) {
    int dc;
    MATCH *content = parse_alternation(p + 1, &p, flags, err, nest + 1, &dc);
    if (!content) {
      ere_free(m);
      return nullptr;
    }
    if (!got_backrefs(content))
      content = remove_subs(content);
    if (thisch(p) != TOK_RPAREN) {
      delete_match(content);
      ere_free(m);
      return fail(err, ERE_ERR_UNFINISHED_SUB);
    }
    if (dc + 1 > ERE_MAX_DEPTH) {
      delete_match(content);
      ere_free(m);
      return fail(err, ERE_ERR_TOO_COMPLEX);
    }
    m->kind = MATCH_SUB;
    m->child = content;
    *stop = nextch(p);
    *depth = dc + 1;
    return m;
  } else {
    switch (t) {
      case TOK_START: m->kind = MATCH_START; break;
      case TOK_END_ANCHOR: m->kind = MATCH_END; break;
      case TOK_WORD_START: m->kind = MATCH_WORD_START; break;
      case TOK_WORD_END: m->kind = MATCH_WORD_END; break;
      case TOK_NBOUNDARY: m->kind = MATCH_NBOUNDARY; break;
      case TOK_BOUNDARY: m->kind = MATCH_BOUNDARY; break;
      case TOK_DOT: m->kind = MATCH_DOT; break;
      case TOK_WORD: m->kind = MATCH_WORD; break;
      case TOK_NWORD: m->kind = MATCH_NWORD; break;
      case TOK_DIGIT: m->kind = MATCH_DIGIT; break;
      case TOK_NDIGIT: m->kind = MATCH_NDIGIT; break;
      case TOK_SPACE: m->kind = MATCH_SPACE; break;
      case TOK_NSPACE: m->kind = MATCH_NSPACE; break;
      default:  // a literal character, 1 to 255
        m->kind = MATCH_CHARACTER;
        m->ch = static_cast<unsigned char>(fold_if(flags, t));
        break;
    }
  }
  *stop = nextch(p);
  return m;
}

}  // namespace

// The entry points start outside any group.
MATCH *compile_match(PAT p, PAT *stop, int flags, int *err) {
  int depth;
  return parse_alternation(p, stop, flags, err, 0, &depth);
}

MATCH *compile_factors(PAT p, PAT *stop, int flags, int *err) {
  int depth;
  return parse_concatenation(p, stop, flags, err, 0, &depth);
}

MATCH *compile_factor(PAT p, PAT *stop, int flags, int *err) {
  int depth;
  return parse_factor(p, stop, flags, err, 0, &depth);
}

MATCH *compile_term(PAT p, PAT *stop, int flags, int *err) {
  int depth;
  return parse_term(p, stop, flags, err, 0, &depth);
}

int repeat_type_of(int token) {
  switch (token) {
    case TOK_QUERY: return MATCH_QUERY;
    case TOK_PLUS: return MATCH_PLUS;
    case TOK_STAR: return MATCH_STAR;
    case TOK_LBRACE: return MATCH_REPEAT;
    default: return 255;
  }
}

MATCH *create_match(int *err) {
  auto *m = static_cast<MATCH *>(ere_malloc(sizeof(MATCH)));
  if (!m) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  std::memset(m, 0, sizeof *m);
  m->child = m->left = m->right = nullptr;
  m->string = m->cclass = nullptr;
  return m;
}

// Recursion follows the tree, which the parser keeps at most ERE_MAX_DEPTH
// deep.
void delete_match(MATCH *m) {
  if (!m || m == &null_match)
    return;
  switch (m->kind) {
    case MATCH_STRING: ere_free(m->string); break;
    case MATCH_CCLASS: ere_free(m->cclass); break;
    case MATCH_QUERY:
    case MATCH_PLUS:
    case MATCH_STAR:
    case MATCH_REPEAT:
    case MATCH_SUB:
      delete_match(m->child);
      break;
    case MATCH_ALT:
    case MATCH_CONCAT:
      delete_match(m->left);
      delete_match(m->right);
      break;
    default:
      break;
  }
  ere_free(m);
}

// The back-references of a group's own level: never looks inside a nested
// group.
bool got_backrefs(const MATCH *m) {
  switch (m->kind) {
    case MATCH_BACK:
      return true;
    case MATCH_QUERY:
    case MATCH_PLUS:
    case MATCH_STAR:
    case MATCH_REPEAT:
      return got_backrefs(m->child);
    case MATCH_ALT:
    case MATCH_CONCAT:
      return got_backrefs(m->left) || got_backrefs(m->right);
    default:
      return false;
  }
}

// Replaces the groups of the outermost level of `m` by their contents (which
// are not examined further) and returns the new root. null_match and every
// leaf are returned unchanged, so null_match is never written.
MATCH *remove_subs(MATCH *m) {
  switch (m->kind) {
    case MATCH_SUB: {
      MATCH *child = m->child;
      ere_free(m);
      return child;
    }
    case MATCH_QUERY:
    case MATCH_PLUS:
    case MATCH_STAR:
    case MATCH_REPEAT:
      m->child = remove_subs(m->child);
      return m;
    case MATCH_ALT:
    case MATCH_CONCAT:
      m->left = remove_subs(m->left);
      m->right = remove_subs(m->right);
      return m;
    default:
      return m;
  }
}
