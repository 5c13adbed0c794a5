// dump_fsm.h: test-only printer of machines, so that construction and
// simplification tests read as one line per case.
//
// Format: "S<n_states> E<n_edges>", then for every state that has flags or
// edges " | <number>[<flags>]" and its edges in list order. Flags: F finish,
// V visiting, R reachable. Edges: 'a'>1 character, ~'a'>1 excluded
// character, "ab">1 string, .>1 dot, [a-c]>1 class, \w \W \d \D \s \S, e>1
// epsilon, ^ $ \< \> \B \y anchors, (>1 and )>1 group open and close, \1>1
// back-reference (sub + 1). An edge whose gate is not null ends in "!".
#ifndef SARN_TESTS_DUMP_FSM_H
#define SARN_TESTS_DUMP_FSM_H

#include <string>

#include "ere_internal.h"

std::string dump_fsm(const FSM *fsm);
std::string dump_edge(const EDGE &e);

// True when every stored edge's gate is null.
bool all_gates_null(const FSM *fsm);

// Field-by-field equality of two machines: n_states, flags, n_edges and
// every list in order (compared by printed edge, so payload pointers into the
// same tree compare equal; string payloads by content).
bool same_machine(const FSM *a, const FSM *b, std::string *why);

#endif
