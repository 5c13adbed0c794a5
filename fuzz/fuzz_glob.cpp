// fuzz_glob.cpp: glob_to_ere on arbitrary bytes, then the engine on the
// translation.
//
// Input: byte 0 is a small capacity (0 to 255); the rest, up to a NUL, is the
// glob, held in a block of exactly its size. The glob is translated twice:
// into the flavour's buffer (SARN_GLOB_MAX characters and a terminator) and
// into one of the small capacity, each a heap block of exactly that size, so
// a write past the buffer is an AddressSanitizer report.
//
// Oracles:
//   - the result is GLOB_OK, GLOB_BADLY_FORMED or GLOB_TOO_LONG, and a
//     translation is terminated inside its buffer;
//   - whether a glob is badly formed does not depend on the capacity; a
//     translation that fits both buffers is the same in both, and one that
//     does not fit the small buffer is reported as too long there;
//   - a glob character yields at most two characters, so a glob of up to
//     SARN_GLOB_MAX / 2 characters always fits;
//   - ere_compile of a translation gives a handle, or null with a code from
//     1 to 21; the translation of a glob without "[", "]" and "\" (whose
//     characters are all escaped or translated) is refused only as too
//     complex, and a short one matches the glob's own text in full, also
//     compiled with ERE_INSENSITIVE against the lowered text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ere.h"
#include "sarn.h"

namespace {

std::string glob_text;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "fuzz_glob: %s\n  glob (%zu bytes): ", what.c_str(), glob_text.size());
  for (unsigned char c : glob_text)
    std::fprintf(stderr, (c >= 32 && c < 127) ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

struct TRANSLATION {
  int result;
  std::string text;  // when GLOB_OK
};

TRANSLATION translate(const char *glob, std::size_t capacity) {
  char *buffer = static_cast<char *>(std::malloc(capacity + 1));
  TRANSLATION t{glob_to_ere(glob, buffer, capacity), ""};
  if (t.result == GLOB_OK) {
    if (std::memchr(buffer, '\0', capacity + 1) == nullptr)
      fail("a translation not terminated inside its buffer of " + std::to_string(capacity));
    t.text = buffer;
  } else if (t.result != GLOB_BADLY_FORMED && t.result != GLOB_TOO_LONG) {
    fail("glob_to_ere returned " + std::to_string(t.result));
  }
  std::free(buffer);
  return t;
}

void check_engine(const std::string &translation) {
  const bool plain = glob_text.find_first_of("[]\\") == std::string::npos;
  int err = -1;
  ERE *e = ere_compile(translation.c_str(), 0, &err);
  if (e == nullptr) {
    if (err < 1 || err > 21)
      fail("a refused translation with code " + std::to_string(err));
    if (plain && err != ERE_ERR_TOO_COMPLEX)
      fail("the translation '" + translation + "' refused: " + ere_error(err));
    return;
  }
  std::size_t stars = 0;
  for (char c : glob_text)
    stars += c == '*';
  // .* chains cost (length choose stars) paths; keep them few and short.
  if (plain && glob_text.size() <= 64 && stars <= 3) {
    if (ere_match(e, 0, glob_text.c_str(), 0, nullptr) != static_cast<int>(glob_text.size()))
      fail("the translation '" + translation + "' does not match the glob's own text");
    ERE *folded = ere_compile(translation.c_str(), ERE_INSENSITIVE, &err);
    if (folded == nullptr)
      fail("the translation '" + translation + "' refused with ERE_INSENSITIVE");
    std::string lower = glob_text;
    tolower_str(lower.data());
    if (ere_match(folded, 0, lower.c_str(), 0, nullptr) != static_cast<int>(lower.size()))
      fail("the translation '" + translation + "' with ERE_INSENSITIVE does not match the lowered glob");
    ere_discard(folded);
  }
  ere_discard(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const std::size_t small = data[0];
  const auto *g = reinterpret_cast<const char *>(data + 1);
  glob_text.assign(g, strnlen(g, size - 1));
  char *glob = static_cast<char *>(std::malloc(glob_text.size() + 1));
  std::memcpy(glob, glob_text.c_str(), glob_text.size() + 1);

  const TRANSLATION big = translate(glob, SARN_GLOB_MAX);
  const TRANSLATION little = translate(glob, small);
  std::free(glob);

  if ((big.result == GLOB_BADLY_FORMED) != (little.result == GLOB_BADLY_FORMED))
    fail("badly formed in one capacity but not in the other");
  if (big.result == GLOB_TOO_LONG && glob_text.size() <= SARN_GLOB_MAX / 2)
    fail("too long, though every character yields at most two");
  if (big.result == GLOB_TOO_LONG && little.result != GLOB_TOO_LONG)
    fail("too long for the flavour's buffer but not for a smaller one");
  if (big.result == GLOB_OK) {
    if (big.text.size() > 2 * glob_text.size())
      fail("a translation more than twice as long as the glob");
    const bool fits = big.text.size() <= small;
    if (fits != (little.result == GLOB_OK))
      fail("a translation of " + std::to_string(big.text.size()) + " characters gave result " +
           std::to_string(little.result) + " in a buffer of " + std::to_string(small));
    if (fits && little.text != big.text)
      fail("different translations in the two buffers");
    check_engine(big.text);
  }
  return 0;
}
