// engines.cpp: the four engines behind the calls of engines.h.
//
// Each adapter does the least its engine needs for the whole-basename test:
// glibc gets REG_NOSUB (no spans), RE2 and PCRE2 are asked for no capture,
// PCRE2 matches through its JIT with a match context whose JIT stack (up to
// 4 MiB) is made once per compiled pattern, not per call. Patterns are
// compiled outside the timed loops of the match benchmark.
#include "engines.h"

#include <cstdint>

// match_bench.cpp builds both benchmark names and its disagreement and curve keys from these
// strings, so each must stay distinct. The "?" is reached only by a value outside the enum.
const char *engine_name(ENGINE engine) {
  switch (engine) {
    case ENGINE::SARN: return "sarn";
    case ENGINE::GLIBC: return "glibc";
    case ENGINE::RE2: return "re2";
    case ENGINE::PCRE2_JIT: return "pcre2jit";
  }
  return "?";
}

// Each handle is tested on its own because compile_full can fail halfway: after a JIT failure, for
// instance, pcre is set while pcre_data is still null. The re2 member frees itself through its
// unique_ptr.
FULL_MATCHER::~FULL_MATCHER() {
  if (ere != nullptr) {
    ere_discard(ere);
  }
  // A regex_t is held by value and has no null state, so this flag records that regcomp succeeded
  // and there is something to free.
  if (posix_ok) {
    regfree(&posix);
  }
  if (pcre_data != nullptr) {
    pcre2_match_data_free(pcre_data);
  }
  if (pcre_context != nullptr) {
    pcre2_match_context_free(pcre_context);
  }
  if (pcre_stack != nullptr) {
    pcre2_jit_stack_free(pcre_stack);
  }
  if (pcre != nullptr) {
    pcre2_code_free(pcre);
  }
}

std::string dialect_pattern(ENGINE engine, const char *pattern) {
  if (engine == ENGINE::GLIBC) {
    // The parentheses make the anchors cover every alternative: a|b becomes ^(a|b)$, whereas ^a|b$
    // would also accept "ax".
    return std::string("^(") + pattern + ")$";
  }
  return pattern;
}

namespace {

// Anchoring is fixed at compile time because JIT matching does not support these options per call.
// The end anchor also makes the matcher try further alternatives, so a|ab matches all of "ab".
constexpr std::uint32_t PCRE_OPTIONS = PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL;

re2::RE2::Options re2_options() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);
  o.set_log_errors(false);
  return o;
}

// Serves both pcre2_compile's positive codes and the negative ones from the JIT compiler; a
// message longer than the buffer is cut but still terminated.
std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<const char *>(buf);
}

std::string posix_message(int code, const regex_t *re) {
  char buf[256];
  regerror(code, re, buf, sizeof buf);
  return buf;
}

}  // namespace

// Handles are stored without freeing earlier ones, hence the need for a fresh `m`. After a
// failure, whatever was already built stays in `m` for the destructor.
bool compile_full(FULL_MATCHER &m, ENGINE engine, const char *pattern) {
  m.engine = engine;
  std::string p = dialect_pattern(engine, pattern);
  switch (engine) {
    case ENGINE::SARN: {
      int err = 0;
      m.ere = ere_compile(p.c_str(), 0, &err);
      if (m.ere == nullptr) {
        const char *msg = ere_error(err);
        // Assigning a null pointer to a std::string is undefined, so a missing message gets a
        // fixed text.
        m.error = msg != nullptr ? msg : "ere_compile failed with code 0";
        return false;
      }
      return true;
    }
    case ENGINE::GLIBC: {
      int rc = regcomp(&m.posix, p.c_str(), REG_EXTENDED | REG_NOSUB);
      if (rc != 0) {
        m.error = posix_message(rc, &m.posix);
        return false;
      }
      m.posix_ok = true;
      return true;
    }
    case ENGINE::RE2: {
      m.re2 = std::make_unique<re2::RE2>(p, re2_options());
      if (!m.re2->ok()) {
        m.error = m.re2->error();
        return false;
      }
      return true;
    }
    case ENGINE::PCRE2_JIT: {
      int code = 0;
      PCRE2_SIZE offset = 0;
      m.pcre = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.c_str()), p.size(), PCRE_OPTIONS, &code,
                             &offset, nullptr);
      if (m.pcre == nullptr) {
        m.error = pcre_message(code);
        return false;
      }
      // A JIT failure is fatal here because full_match calls pcre2_jit_match, which has no
      // interpreter to fall back on.
      int rc = pcre2_jit_compile(m.pcre, PCRE2_JIT_COMPLETE);
      if (rc != 0) {
        m.error = "JIT: " + pcre_message(rc);
        return false;
      }
      // One offset pair holds just the bounds of the whole match, even when the pattern has
      // groups.
      m.pcre_data = pcre2_match_data_create(1, nullptr);
      m.pcre_context = pcre2_match_context_create(nullptr);
      m.pcre_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
      if (m.pcre_data == nullptr || m.pcre_context == nullptr || m.pcre_stack == nullptr) {
        m.error = "out of memory";
        return false;
      }
      // With a null callback, the last argument is taken as the JIT stack itself.
      pcre2_jit_stack_assign(m.pcre_context, nullptr, m.pcre_stack);
      return true;
    }
  }
  return false;
}

int full_match(FULL_MATCHER &m, const char *name, std::size_t length) {
  switch (m.engine) {
    case ENGINE::SARN:
      // The match must span the whole name: a result of 1 on "ab" is compared with 2 and gives 0.
      return ere_match(m.ere, 0, name, 0, nullptr) == static_cast<int>(length) ? 1 : 0;
    case ENGINE::GLIBC:
      return regexec(&m.posix, name, 0, nullptr, 0) == 0 ? 1 : 0;
    case ENGINE::RE2:
      return re2::RE2::FullMatch(re2::StringPiece(name, length), *m.re2) ? 1 : 0;
    case ENGINE::PCRE2_JIT: {
      int rc = pcre2_jit_match(m.pcre, reinterpret_cast<PCRE2_SPTR>(name), length, 0, 0, m.pcre_data,
                               m.pcre_context);
      // Zero is a match too: PCRE2 returns it when the single offset pair is too small for the
      // pattern's groups, as with (foo|bar|baz).*.
      if (rc >= 0) {
        return 1;
      }
      return rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
    }
  }
  return -1;
}

// Uses the same flags and options as compile_full, so the timed work is the same compilation;
// `error` is left untouched on success.
bool compile_and_free(ENGINE engine, const std::string &prepared, std::string &error) {
  switch (engine) {
    case ENGINE::SARN: {
      int err = 0;
      ERE *e = ere_compile(prepared.c_str(), 0, &err);
      if (e == nullptr) {
        const char *msg = ere_error(err);
        error = msg != nullptr ? msg : "ere_compile failed with code 0";
        return false;
      }
      ere_discard(e);
      return true;
    }
    case ENGINE::GLIBC: {
      regex_t re;
      int rc = regcomp(&re, prepared.c_str(), REG_EXTENDED | REG_NOSUB);
      if (rc != 0) {
        error = posix_message(rc, &re);
        return false;
      }
      regfree(&re);
      return true;
    }
    case ENGINE::RE2: {
      re2::RE2 re(prepared, re2_options());
      if (!re.ok()) {
        error = re.error();
        return false;
      }
      return true;
    }
    case ENGINE::PCRE2_JIT: {
      int code = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(prepared.c_str()), prepared.size(),
                                     PCRE_OPTIONS, &code, &offset, nullptr);
      if (re == nullptr) {
        error = pcre_message(code);
        return false;
      }
      int rc = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
      // Freed before rc is tested, so both outcomes release the code.
      pcre2_code_free(re);
      if (rc != 0) {
        error = "JIT: " + pcre_message(rc);
        return false;
      }
      return true;
    }
  }
  return false;
}
