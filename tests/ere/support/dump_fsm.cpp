// dump_fsm.cpp: see dump_fsm.h. Used by tests/ere/back.
#include "dump_fsm.h"

#include <cstdio>

namespace {

// Turns machines, or single edges, into one line of text and compares two machines through that
// text. dump_fsm walks the states and follows each edge list, dump_edge prints one edge, and
// quoted_byte and cclass_text print its payload. same_machine relies on dump_edge for equality, so
// whatever that printer leaves out, such as the position held in a gate, is not compared. Nothing
// here changes a machine.
std::string quoted_byte(unsigned c) {
  if (c >= 32 && c <= 126 && c != '\'' && c != '"' && c != '\\')
    return std::string(1, static_cast<char>(c));
  // Four characters and the terminator fit for a byte value: 10 gives \x0a.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  return buf;
}

std::string cclass_text(const unsigned char *set) {
  std::string out = "[";
  for (int c = 0; c < 256;) {
    if (!cclass_has(set, c)) {
      ++c;
      continue;
    }
    int d = c;
    // The bound is tested first, so cclass_has is not asked about 256, which lies outside the
    // 32-byte set.
    while (d + 1 < 256 && cclass_has(set, d + 1))
      ++d;
    out += quoted_byte(static_cast<unsigned>(c));
    // A run of two already prints as a range here: members a and b give a-b, and a alone gives a.
    if (d > c)
      out += "-" + quoted_byte(static_cast<unsigned>(d));
    c = d + 1;
  }
  return out + "]";
}

}  // namespace

std::string dump_edge(const EDGE &e) {
  std::string out;
  switch (e.kind) {
  case EDGE_CHARACTER: out = "'" + quoted_byte(e.ch) + "'"; break;
  case EDGE_NCHARACTER: out = "~'" + quoted_byte(e.ch) + "'"; break;
  case EDGE_STRING:
    out = "\"";
    // Byte 0 of the payload is its length and the text starts at byte 1, so no terminator is
    // needed.
    for (int i = 0; i < e.string[0]; ++i)
      out += quoted_byte(e.string[1 + i]);
    out += "\"";
    break;
  case EDGE_DOT: out = "."; break;
  case EDGE_CCLASS: out = cclass_text(e.cclass); break;
  case EDGE_WORD: out = "\\w"; break;
  case EDGE_NWORD: out = "\\W"; break;
  case EDGE_DIGIT: out = "\\d"; break;
  case EDGE_NDIGIT: out = "\\D"; break;
  case EDGE_SPACE: out = "\\s"; break;
  case EDGE_NSPACE: out = "\\S"; break;
  case EDGE_EPSILON: out = "e"; break;
  case EDGE_START: out = "^"; break;
  case EDGE_END: out = "$"; break;
  case EDGE_WORD_START: out = "\\<"; break;
  case EDGE_WORD_END: out = "\\>"; break;
  case EDGE_NBOUNDARY: out = "\\B"; break;
  case EDGE_BOUNDARY: out = "\\y"; break;
  case EDGE_SUB_START: out = "("; break;
  case EDGE_SUB_END: out = ")"; break;
  case EDGE_BACK: out = "\\" + std::to_string(e.sub + 1); break;
  default: out = "?" + std::to_string(e.kind); break;
  }
  out += ">" + std::to_string(e.to);
  if (e.gate != nullptr)
    out += "!";
  return out;
}

std::string dump_fsm(const FSM *fsm) {
  std::string out = "S" + std::to_string(fsm->n_states) + " E" + std::to_string(fsm->n_edges);
  for (int s = 0; s < fsm->n_states; ++s) {
    unsigned char f = fsm->flags[s];
    // Skipped states still count in the S number, so a line may list fewer states than it
    // announces.
    if (f == 0 && fsm->first_edge[s] == -1)
      continue;
    out += " | " + std::to_string(s) + "[";
    if (f & STATE_FINISH)
      out += "F";
    if (f & STATE_VISITING)
      out += "V";
    if (f & STATE_REACHABLE)
      out += "R";
    out += "]";
    for (int i = fsm->first_edge[s]; i != -1; i = fsm->edges[i].next)
      out += " " + dump_edge(fsm->edges[i]);
  }
  return out;
}

bool all_gates_null(const FSM *fsm) {
  for (int i = 0; i < fsm->n_edges; ++i)
    if (fsm->edges[i].gate != nullptr)
      return false;
  return true;
}

bool same_machine(const FSM *a, const FSM *b, std::string *why) {
  // Equal counts are needed first: the loop below uses one state number to index both machines.
  if (a->n_states != b->n_states || a->n_edges != b->n_edges) {
    *why = "counts differ: " + dump_fsm(a) + "\nversus " + dump_fsm(b);
    return false;
  }
  for (int s = 0; s < a->n_states; ++s) {
    if (a->flags[s] != b->flags[s]) {
      *why = "flags of state " + std::to_string(s) + " differ";
      return false;
    }
    int i = a->first_edge[s], j = b->first_edge[s];
    for (; i != -1 && j != -1; i = a->edges[i].next, j = b->edges[j].next) {
      const EDGE &x = a->edges[i], &y = b->edges[j];
      // Classes must share the same set pointer; two separate sets with equal members count as
      // different.
      bool payload_same = x.kind != EDGE_CCLASS || x.cclass == y.cclass;
      if (dump_edge(x) != dump_edge(y) || !payload_same) {
        *why = "list of state " + std::to_string(s) + " differs: " + dump_edge(x) + " versus " + dump_edge(y);
        return false;
      }
    }
    // The loop stops as soon as one list ends. Both indices are -1 only if the lists ended
    // together; otherwise one still names an edge, as with -1 against 5.
    if (i != j) {
      *why = "list of state " + std::to_string(s) + " differs in length";
      return false;
    }
  }
  return true;
}
