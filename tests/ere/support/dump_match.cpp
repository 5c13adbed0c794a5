// dump_match.cpp: the test-only MATCH-tree printer (notation in
// dump_match.h). Used by the engine's front and back tests.
#include "dump_match.h"

#include <cstdio>

#include "ere_internal.h"

namespace {

// One character; `quote` and the characters of `special` are escaped.
void put_char(std::string &out, int c, const char *special) {
  // A backslash is escaped whatever special holds, since it introduces the other escapes. The
  // escape flag matters only for printable values; the rest take the hex form below.
  bool escape = c == '\\';
  for (const char *s = special; *s; ++s)
    if (c == static_cast<unsigned char>(*s))
      escape = true;
  if (c >= 32 && c <= 126) {
    if (escape)
      out += '\\';
    out += static_cast<char>(c);
    return;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

// A null result tells dump that the kind is not a plain leaf, so it goes on to the switch that
// handles payloads and children.
const char *leaf_name(int kind) {
  switch (kind) {
    case MATCH_WORD: return "WORD";
    case MATCH_NWORD: return "NWORD";
    case MATCH_DIGIT: return "DIGIT";
    case MATCH_NDIGIT: return "NDIGIT";
    case MATCH_SPACE: return "SPACE";
    case MATCH_NSPACE: return "NSPACE";
    case MATCH_DOT: return "DOT";
    case MATCH_START: return "START";
    case MATCH_END: return "END";
    case MATCH_WORD_START: return "WSTART";
    case MATCH_WORD_END: return "WEND";
    case MATCH_NBOUNDARY: return "NBOUND";
    case MATCH_BOUNDARY: return "BOUND";
    default: return nullptr;
  }
}

void dump(std::string &out, const MATCH *m) {
  if (!m) {
    out += "null";
    return;
  }
  if (const char *name = leaf_name(m->kind)) {
    out += name;
    return;
  }
  switch (m->kind) {
    case MATCH_EPSILON:
      // The test is on the address, not the contents: a copy of null_match prints EPSNODE, which
      // lets a test find it by searching the text.
      out += m == &null_match ? "EPS" : "EPSNODE";
      return;
    case MATCH_CHARACTER:
    case MATCH_NCHARACTER:
      out += m->kind == MATCH_CHARACTER ? "CH'" : "NCH'";
      put_char(out, m->ch, "'");
      out += '\'';
      return;
    case MATCH_STRING: {
      // The length is checked before any text byte is read. A length of 1 prints STR?1 and a null
      // string STR?-1.
      if (!m->string || m->string[0] < 2 || m->string[0] > 254) {
        out += "STR?" + std::to_string(m->string ? m->string[0] : -1);
        return;
      }
      out += "STR\"";
      for (int i = 1; i <= m->string[0]; ++i)
        put_char(out, m->string[i], "\"");
      out += '"';
      return;
    }
    case MATCH_CCLASS:
      out += "CLASS";
      out += m->cclass ? dump_cclass(m->cclass) : std::string("null");
      return;
    case MATCH_QUERY:
    case MATCH_PLUS:
    case MATCH_STAR:
    case MATCH_SUB:
      out += m->kind == MATCH_QUERY  ? "QUERY("
             : m->kind == MATCH_PLUS ? "PLUS("
             : m->kind == MATCH_STAR ? "STAR("
                                     : "SUB(";
      // A missing child does not stop the dump: the recursive call prints null in its place, so a
      // broken tree can still be read.
      dump(out, m->child);
      out += ')';
      return;
    case MATCH_REPEAT:
      out += "REP{" + std::to_string(m->min) + "," + std::to_string(m->max) + "}(";
      dump(out, m->child);
      out += ')';
      return;
    case MATCH_ALT:
    case MATCH_CONCAT:
      out += m->kind == MATCH_ALT ? "ALT(" : "CAT(";
      dump(out, m->left);
      out += ',';
      dump(out, m->right);
      out += ')';
      return;
    case MATCH_BACK:
      // The stored group number starts at 0, so sub 0 prints BACK1.
      out += "BACK" + std::to_string(m->sub + 1);
      return;
    default:
      out += "?KIND" + std::to_string(m->kind);
      return;
  }
}

}  // namespace

// Scans the values upwards and joins neighbours into runs, so equal sets give equal text.
std::string dump_cclass(const unsigned char *set) {
  std::string out = "[";
  for (int c = 0; c < 256;) {
    if (!cclass_has(set, c)) {
      ++c;
      continue;
    }
    int end = c;
    while (end + 1 < 256 && cclass_has(set, end + 1))
      ++end;
    // The difference is one less than the run's length: a to c gives 2 and prints a-c, while a and
    // b give 1 and print ab.
    if (end - c >= 2) {
      // Escaping a member that is itself a hyphen keeps it apart from the bare hyphen that marks a
      // range.
      put_char(out, c, "]-^");
      out += '-';
      put_char(out, end, "]-^");
    } else {
      for (int k = c; k <= end; ++k)
        put_char(out, k, "]-^");
    }
    c = end + 1;
  }
  out += ']';
  return out;
}

std::string dump_match(const MATCH *m) {
  std::string out;
  dump(out, m);
  return out;
}
