// ere.h: the public interface of sarn's regular-expression engine.
//
// A pattern is compiled once into an ERE handle, matched any number of times
// and discarded. Compiling parses the pattern into a tree, builds a machine
// with epsilon edges from it and copies that into an epsilon-free machine;
// matching runs that machine from a position of a NUL-terminated subject.
//
//   int err;
//   ERE *e = ere_compile(".*\\.c", 0, &err);       // null, with err set, on failure
//   int n = ere_match(e, 0, "main.c", 0, nullptr);  // 6: the longest match at offset 0
//   ere_discard(e);
//
// Characters are bytes (0 to 255, taken unsigned); classification is that of
// the C locale and no byte from 128 to 255 is in any class. With
// ERE_INSENSITIVE the pattern's letters are folded to lower case; the caller
// lowers the subject itself.
//
// Threads. Every operation may run at the same time as any other in other
// threads as long as no two of them use the same handle at once: a match
// marks the edges of its handle's machine while it backtracks (and restores
// them before it returns), grows the handle's cached automaton and fills the
// handle's scratch for spans, so a handle is used by one thread at a time;
// the backtracker's own state is kept per thread. ere_compile, ere_error and
// ere_subs_with touch no shared state. A program that matches one pattern in
// several threads compiles it once per thread.
//
// Cost and memory. Without back-references, the spans of a match (an
// ERE_SUBS passed) cost one more pass from the match's start up to its end
// (none for a pattern without groups; the subject is not measured), in time
// proportional to that length times a bound fixed by the pattern's machine:
// per byte, at most a small multiple of its edges times the larger of its
// number of states and the most edges one of its states has, however the
// pattern nests; they are the spans of exactly the path the backtracker
// reports. That pass needs no allocation: its scratch is a block,
// sized by the machine, that ere_compile allocates with the handle (so a
// compile can fail with ERE_ERR_MEMORY for it). Before that pass, tables
// made from the machine answer where they can: a few table steps per byte
// of the match, whatever its length. They are built by ere_compile for the
// default mode (at most 256 KiB, which it allocates with the handle: a
// compile can fail with ERE_ERR_MEMORY for them too; a machine past their
// budgets gets none) and at the first match of each other mode (where that
// allocation fails, the handle goes without them); where a step can lead to
// several states, a scratch of at most 640 KiB is allocated at its first
// use and kept with the handle, and where it cannot be had the next path
// answers, with the same answer. A match short enough (its
// states times its length within 2 Mbit, its length under about 50,000
// bytes) is then given to a faster search of the same bound, whose bitmap
// (at most 256 KiB) and path (at most 1 MiB) are allocated at its first use
// and kept with the handle; where they cannot be had, or the path would
// pass that, the block's pass answers, with the same answer. The automaton
// that matches without spans is built at a handle's first match; when that
// allocation fails the match is made without it, with the same answer. So
// for such patterns no answer depends on memory.
//
// Back-references (\1 to \9) are the exception, and the one exponential case
// left: a pattern that holds one is matched by an exhaustive backtracker,
// whose time can grow exponentially with the subject's length
// when repetitions nest (as in `((a*)*)\1` against a run of a's), and with the
// pattern's size as well, even on a subject of one byte: the backtracker tries
// every path, and a counted repetition of an optional part multiplies them
// (`((\y?b*){k})*\1` against "b" takes time exponential in k, about 9x
// more per step of k: a fraction of a second at k = 7, seconds at 8, tens
// of seconds at 9). It keeps
// about 24 bytes per character and per zero-width step of the path it is
// trying, plus 160 per group entered on it. The first 256 steps and 32
// groups need no allocation: a name of up to about 250 characters whose
// groups do not repeat, or of about 30 where a group repeats at every
// character (`(a)*\1`); past them, when the memory cannot be had, the
// operation reports no match (-1 or 0) even where there may be one, leaves
// the caller's ERE_SUBS unchanged, and the handle stays usable.
#ifndef SARN_ERE_H
#define SARN_ERE_H

// The compiled pattern; callers hold it only as a pointer.
struct ERE;

// Compile flags (only bit 0 has a meaning).
constexpr int ERE_INSENSITIVE = 1;  // fold the pattern's A-Z to a-z

// Match modes (other bits are ignored).
constexpr int ERE_SHORTEST = 1;        // keep the shortest match; ties go to the one found last
constexpr int ERE_STOP_AT_FINISH = 2;  // a path ends at the first accepting state it enters
// Every mode the operations accept, one a value: the combinations of the
// two flags above.
constexpr int ERE_MODES[] = {0, ERE_SHORTEST, ERE_STOP_AT_FINISH, ERE_SHORTEST | ERE_STOP_AT_FINISH};

// Sub-expression spans. Offsets count from the first character of the
// subject string, not from the position where the match started.
constexpr int ERE_MAX_SUBS = 9;
struct ERE_SUB {
  int offset;  // first character of the span
  int length;  // number of characters
};
struct ERE_SUBS {
  int n_subs;                   // 0 to ERE_MAX_SUBS: spans[0 .. n_subs-1] are valid
  ERE_SUB spans[ERE_MAX_SUBS];  // outermost groups, in the order they completed
};

// Error codes. ere_error gives the message of each.
constexpr int ERE_ERR_OK = 0;
constexpr int ERE_ERR_MEMORY = 1;
constexpr int ERE_ERR_UNFINISHED_SUB = 2;
constexpr int ERE_ERR_RANGE_SPECIFIER = 3;
constexpr int ERE_ERR_UNFINISHED_RANGE = 4;
constexpr int ERE_ERR_UNFINISHED_CCLASS = 5;
constexpr int ERE_ERR_UNEXPECTED_RBRACKET = 6;
constexpr int ERE_ERR_UNEXPECTED_RPAREN = 7;
constexpr int ERE_ERR_UNEXPECTED_QUERY = 8;
constexpr int ERE_ERR_UNEXPECTED_PLUS = 9;
constexpr int ERE_ERR_UNEXPECTED_STAR = 10;
constexpr int ERE_ERR_UNEXPECTED_LBRACE = 11;
constexpr int ERE_ERR_UNEXPECTED_RBRACE = 12;
constexpr int ERE_ERR_BAD_MIN = 13;
constexpr int ERE_ERR_BAD_MAX = 14;
constexpr int ERE_ERR_UNFINISHED_COUNT = 15;
constexpr int ERE_ERR_BAD_COUNT = 16;
constexpr int ERE_ERR_TOO_MANY_SUBS = 17;
constexpr int ERE_ERR_TOO_COMPLEX = 18;
constexpr int ERE_ERR_COLLATING = 19;
constexpr int ERE_ERR_EQUIVALENCE = 20;
constexpr int ERE_ERR_BAD_POSIX_CLASS = 21;
constexpr int ERE_ERR_SUBS_BACKSLASH = 22;
constexpr int ERE_ERR_SUBS_BACKREF = 23;
constexpr int ERE_ERR_SUBS_TOO_LONG = 24;
constexpr int ERE_ERR_EBCDIC_RANGE = 25;  // reserved: nothing in this build produces it

// Compiles `pattern` (NUL-terminated; not kept). Always stores a code through
// `err`: 0 on success. Returns the new handle, or null on failure, in which
// case nothing stays allocated.
ERE *ere_compile(const char *pattern, int flags, int *err);

// The least number of characters any match of the pattern consumes.
int ere_min_len(const ERE *ere);

// Frees the handle and everything it owns.
void ere_discard(ERE *ere);

// The fixed message of an error code (not to be freed); null for ERE_ERR_OK.
const char *ere_error(int code);

// Preconditions of every operation below: the handle, the subject and every
// pointer to an out-argument (match_offset, match_length, and for
// ere_subs_with with, out and err) are non-null; `subs`, where it may be
// null, is otherwise a whole ERE_SUBS (the operations may write all
// ERE_MAX_SUBS spans); the offset of ere_match and ere_match_fwd and the end
// of ere_match_bwd lie from 0 to the subject's length (its NUL) inclusive;
// the match and every span that ere_subs_with's template reads lie within
// its subject. The operations have no error code for these: a build without
// NDEBUG (Debug, the sanitizer builds) checks them with assertions, reading
// the subject up to the offset to do so; a release build does not check,
// and a call that breaks them reads memory it must not.
//
// Matching reads the subject up to its NUL only as far as the answer needs:
// no operation measures the rest of the subject first, but for ere_match in
// mode 0 on a pattern that runs through any bytes up to a fixed row of
// byte sets at its end (as .*[0-9]\.(c|h)), whose longest match must read
// the subject to its NUL anyway, and which it then reads from the end.
// Without spans, for patterns without back-references, every operation
// takes time linear in the part of the subject it reads: ere_match_fwd
// reads from the offset until its match is settled (no earlier start can
// still match, the end is known) or to the end when there is none;
// ere_match_bwd from `end` back until no later-ending match can still start
// and the start is known. What the
// pattern says of where a match lies decides every operation alike: a
// pattern that can never match (as `a^b` or `.$c`: no byte follows the end
// of the subject) reads nothing, and one whose every match starts at 0 (a
// leading ^) is matched from 0 alone, also by ere_match_bwd.
//
// Subjects longer than INT_MAX bytes: offsets and lengths are ints, so an
// answer that an int cannot hold (a match longer than INT_MAX, one that
// starts past INT_MAX, or, with spans asked, one that ends past INT_MAX) is
// refused: the operation returns ERE_TOO_LONG and stores nothing. Every
// other answer is the correct one, however long the subject. A caller that
// may pass such subjects tests the searches' result against 1, not for
// truth.
constexpr int ERE_TOO_LONG = -2;

// Assertions: ^ and $ hold at the start and at the end of the whole subject
// (not at the offset); \< and \> at the start and end of a word; \y at
// either. \B holds only between two word characters (letters, digits, _):
// unlike the "not a word boundary" of some other engines, it never holds
// between two non-word characters or at either end of the subject, so -\B-
// does not match "--".

// The length of the match that starts at `offset` of `subject` (0 for an
// empty match), or -1 when there is none (or ERE_TOO_LONG). `subs` may be null.
int ere_match(ERE *ere, int mode, const char *subject, int offset, ERE_SUBS *subs);

// The leftmost match at or after `offset`: stores its start and length and
// returns 1, or returns 0 (or ERE_TOO_LONG) and stores nothing.
int ere_match_fwd(ERE *ere, int mode, const char *subject, int offset,
                  int *match_offset, int *match_length, ERE_SUBS *subs);

// Of the matches that end at or before `end`, the one that ends last: stores
// its start and length and returns 1, or returns 0. The limit applies to the
// end of a match only; anchors still see the whole string. (Every answer
// fits an int, since end does.)
int ere_match_bwd(ERE *ere, int mode, const char *subject, int end,
                  int *match_offset, int *match_length, ERE_SUBS *subs);

// Builds in `out` (room for max_len characters and a NUL) the subject with
// the match (offset, length) replaced by the template `with`, in which \1 to
// \9 stand for the spans of `subs`. Returns 1, or 0 with a code (22, 23 or 24)
// stored through `err`.
int ere_subs_with(const char *subject, int offset, int length, const ERE_SUBS *subs,
                  const char *with, char *out, int max_len, int *err);

#endif
