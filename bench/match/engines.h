// engines.h: one whole-subject test, "does the pattern match all of this
// basename?", behind the same three calls for sarn's engine and its peers.
//
// Every engine gets the same extended regular expression, written for sarn,
// and must decide the same question that the front end asks of ere_match:
//   sarn   ere_match(e, 0, name, 0, nullptr) == strlen(name)
//   glibc  regcomp("^(P)$", REG_EXTENDED | REG_NOSUB), regexec == 0
//   RE2    RE2::FullMatch, Latin-1 (bytes, as sarn), . matches newline
//   PCRE2  pcre2_compile with PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL,
//          pcre2_jit_compile(PCRE2_JIT_COMPLETE), pcre2_jit_match
// The benchmark patterns are chosen to mean the same in all four dialects
// (no back-references, no word boundaries, no bracket escapes).
#ifndef SARN_BENCH_ENGINES_H
#define SARN_BENCH_ENGINES_H

#include <regex.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <re2/re2.h>

#include <memory>
#include <string>

#include "ere.h"

enum class ENGINE { SARN, GLIBC, RE2, PCRE2_JIT };

constexpr ENGINE ALL_ENGINES[] = {ENGINE::SARN, ENGINE::GLIBC, ENGINE::RE2, ENGINE::PCRE2_JIT};

// "sarn", "glibc", "re2", "pcre2jit": the engine's part of a benchmark name.
const char *engine_name(ENGINE engine);

// A compiled pattern of one engine. Not copyable; frees what it holds.
struct FULL_MATCHER {
  ENGINE engine = ENGINE::SARN;
  std::string error;  // why compiling failed; empty when it worked
  ERE *ere = nullptr;
  regex_t posix{};
  bool posix_ok = false;
  std::unique_ptr<re2::RE2> re2;
  pcre2_code *pcre = nullptr;
  pcre2_match_data *pcre_data = nullptr;
  pcre2_match_context *pcre_context = nullptr;
  pcre2_jit_stack *pcre_stack = nullptr;

  FULL_MATCHER() = default;
  FULL_MATCHER(const FULL_MATCHER &) = delete;
  FULL_MATCHER &operator=(const FULL_MATCHER &) = delete;
  ~FULL_MATCHER();
};

// Compiles `pattern` for `engine` into `m` (which must be fresh). Returns
// false, with m.error set, when the engine refuses it.
bool compile_full(FULL_MATCHER &m, ENGINE engine, const char *pattern);

// 1 when the pattern matches the whole of `name` (NUL-terminated, `length`
// bytes), 0 when it does not, -1 when the engine gave up (PCRE2's match or
// stack limit).
int full_match(FULL_MATCHER &m, const char *name, std::size_t length);

// The pattern as `engine` is given it: "^(P)$" for glibc, P for the others
// (which anchor by a flag or by the call).
std::string dialect_pattern(ENGINE engine, const char *pattern);

// Compiles and frees once, the unit of the compile benchmark; `prepared` is
// what dialect_pattern gave. Returns false when the engine refuses the
// pattern, storing its reason in `error`.
bool compile_and_free(ENGINE engine, const std::string &prepared, std::string &error);

#endif
