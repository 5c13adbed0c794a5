// dump_match.h: a test-only printer of MATCH trees and class sets in a
// compact prefix notation, so that a parser test reads as one line per case.
//
//   EPS                 null_match (an EPSILON node that is not null_match
//                       prints EPSNODE: only null_match may have that kind)
//   CH'a'  NCH'a'       MATCH_CHARACTER, MATCH_NCHARACTER
//   STR"ab"             MATCH_STRING (its length byte is checked against
//                       2 to 254; a bad one prints STR?n)
//   CLASS[a-ez]         MATCH_CCLASS: members in ascending order, runs of three
//                       or more as x-y; see dump_cclass
//   WORD NWORD DIGIT NDIGIT SPACE NSPACE DOT
//   QUERY(x) PLUS(x) STAR(x) REP{m,n}(x) SUB(x)   (n is -1: no maximum)
//   ALT(l,r) CAT(l,r)
//   START END WSTART WEND NBOUND BOUND
//   BACK1 ... BACK9     MATCH_BACK as written: BACK1 is \1, i.e. sub 0
//   null                a null pointer; ?KIND<n> an unknown kind
//
// Characters print as themselves when printable (32 to 126), except that a
// backslash, the quote of the notation and, in classes, ] - ^ are escaped
// with a backslash; every other value prints as \xHH (two lower-case digits).
#ifndef SARN_TESTS_DUMP_MATCH_H
#define SARN_TESTS_DUMP_MATCH_H

#include <string>

struct MATCH;

std::string dump_match(const MATCH *m);

// The members of a 32-byte class set inside brackets, e.g. "[\x01-\x08a-z]";
// "[]" for the empty set.
std::string dump_cclass(const unsigned char *set);

#endif
