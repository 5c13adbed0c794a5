// dos_services.cpp: interrupt 21h functions 2Fh, 1Ah, 4Eh and 4Fh, served on
// this machine from its real directories.
//
// The DTA is one global pointer, initially at a 128-byte area of the layer's
// own (DOS's default DTA). Find-first takes a snapshot of the directory
// (drives.cpp), keeps it in a table under a search number and writes the
// first entry into the current DTA; the 21 bytes of search state at the
// start of the record hold a signature, the search number and the index of
// the next entry. Find-next reads that state from whatever the DTA points at
// now -- so a caller that runs two searches at once must point the DTA at
// the right record before every call, as on DOS.
//
// DOS names are 8.3 and the record has 13 bytes for the name: an entry whose
// name is longer than 12 bytes cannot be reported and is left out of the
// listing. A search is dropped from the table when find-next reaches its
// end; at most 1024 searches are kept, the oldest abandoned ones forgotten
// first (their find-next then reports 18, like a stale DTA on DOS).
//
// Tests: tests/dirt_nonunix/dos_tests.cpp.
#include "dos_services.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "drives.h"

namespace {

constexpr std::size_t DOS_MAX_NAME = DOS_FIND_NAME_SIZE - 1;
constexpr std::size_t MAX_SEARCHES = 1024;
constexpr std::uint8_t SIGNATURE[2] = {'S', 'F'};

std::uint8_t default_dta[128];
std::uint8_t *current_dta = default_dta;

std::map<std::uint32_t, std::vector<PLATFORM_ENTRY>> searches;
std::uint32_t next_search = 1;

std::uint32_t get32(const std::uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes entry `index` of search `id` into the DTA, with the state that
// leads find-next to entry index + 1.
void fill_dta(std::uint32_t id, std::uint32_t index, const PLATFORM_ENTRY &e) {
  std::uint8_t *r = current_dta;
  std::memset(r, 0, DOS_FIND_SIZE);
  std::memcpy(r + DOS_FIND_STATE, SIGNATURE, sizeof SIGNATURE);
  put32(r + DOS_FIND_STATE + 2, id);
  put32(r + DOS_FIND_STATE + 6, index + 1);
  r[DOS_FIND_ATTRIBUTE] = static_cast<std::uint8_t>(e.attributes);
  put16(r + DOS_FIND_TIME, e.time);
  put16(r + DOS_FIND_DATE, e.date);
  put32(r + DOS_FIND_SIZE_FIELD, e.size);
  std::memcpy(r + DOS_FIND_NAME, e.name.data(), e.name.size());  // at most 12 bytes
}

}  // namespace

void dos_services_reset() {
  searches.clear();
  current_dta = default_dta;
}

int platform_dos_searches() { return static_cast<int>(searches.size()); }

void *dos_get_dta() { return current_dta; }

void dos_set_dta(void *dta) {
  ++platform_log.dta_changes;
  current_dta = static_cast<std::uint8_t *>(dta);
}

int dos_find_first(const char *pattern, unsigned attributes) {
  ++platform_log.find_first_calls;
  platform_log.last_pattern = pattern;
  platform_log.last_attributes = attributes;
  if (const int code = platform_fail_find_first; code != 0) {
    platform_fail_find_first = 0;
    return code;
  }
  std::vector<PLATFORM_ENTRY> entries;
  if (const int code = platform_list(pattern, attributes, DOS_MAX_NAME, &entries); code != 0)
    return code;
  if (entries.empty()) return DOS_ERR_NO_MORE_FILES;
  if (searches.size() >= MAX_SEARCHES) searches.erase(searches.begin());
  const std::uint32_t id = next_search++;
  fill_dta(id, 0, entries[0]);
  searches.emplace(id, std::move(entries));
  return 0;
}

int dos_find_next() {
  ++platform_log.find_next_calls;
  if (const int code = platform_fail_find_next; code != 0) {
    platform_fail_find_next = 0;
    return code;
  }
  const std::uint8_t *state = current_dta + DOS_FIND_STATE;
  if (std::memcmp(state, SIGNATURE, sizeof SIGNATURE) != 0) return DOS_ERR_NO_MORE_FILES;
  const std::uint32_t id = get32(state + 2);
  const std::uint32_t index = get32(state + 6);
  const auto it = searches.find(id);
  if (it == searches.end()) return DOS_ERR_NO_MORE_FILES;
  if (index >= it->second.size()) {
    searches.erase(it);
    return DOS_ERR_NO_MORE_FILES;
  }
  fill_dta(id, index, it->second[index]);
  return 0;
}
