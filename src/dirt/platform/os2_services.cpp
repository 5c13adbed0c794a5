// os2_services.cpp: DosFindFirst, DosFindNext and DosFindClose (32-bit,
// FIL_STANDARD), served on this machine from its real directories.
//
// DosFindFirst takes a snapshot of the directory (drives.cpp) and keeps it
// under a new search handle (1, 2, ...) until DosFindClose; a search that
// finds nothing (ERROR_NO_MORE_FILES) still gets its handle, which the
// caller closes, while a failing one (2, 3, ...) creates none. Each call
// writes one entry into the caller's buffer in the layout of
// os2_services.h. The layer checks what it is given as OS/2 does: a buffer
// smaller than 286 bytes gives 111 (buffer overflow), a level other than
// FIL_STANDARD 124, a count of 0 87, an unknown handle 6; *handle must be
// HDIR_CREATE on DosFindFirst (this layer only creates searches).
//
// Tests: tests/dirt_nonunix/os2_tests.cpp.
#include "os2_services.h"

#include <cstring>
#include <map>
#include <vector>

#include "drives.h"

namespace {

constexpr std::size_t OS2_MAX_NAME = 255;

// A search: the snapshot of its directory and the next entry to hand out.
struct OS2_SEARCH_SNAPSHOT {
  std::vector<PLATFORM_ENTRY> entries;
  std::size_t next = 0;
};

std::map<std::uint32_t, OS2_SEARCH_SNAPSHOT> searches;
std::uint32_t next_handle = 1;

void fill(void *buffer, const PLATFORM_ENTRY &e) {
  auto *r = static_cast<std::uint8_t *>(buffer);
  std::memset(r, 0, OS2_FIND_BUF_SIZE);
  for (std::size_t at = 4; at < 16; at += 4) {
    put16(r + at, e.date);
    put16(r + at + 2, e.time);
  }
  put32(r + 16, e.size);
  put32(r + 20, (e.size + 4095u) & ~4095u);
  put32(r + 24, e.attributes);
  r[OS2_FIND_NAME_LENGTH] = static_cast<std::uint8_t>(e.name.size());
  std::memcpy(r + OS2_FIND_NAME, e.name.data(), e.name.size());  // at most 255 bytes
}

std::uint32_t check_buffer(const void *buffer, std::uint32_t size, const std::uint32_t *count) {
  platform_log.last_buffer_size = size;
  platform_log.last_count_in = count != nullptr ? *count : 0;
  if (buffer == nullptr || size < OS2_FIND_BUF_SIZE) return PLATFORM_ERR_BUFFER_OVERFLOW;
  if (count == nullptr || *count == 0) return PLATFORM_ERR_INVALID_PARAMETER;
  return 0;
}

}  // namespace

void os2_services_reset() { searches.clear(); }

int platform_os2_searches() { return static_cast<int>(searches.size()); }

std::uint32_t DosFindFirst(const char *pattern, std::uint32_t *handle, std::uint32_t attributes,
                           void *buffer, std::uint32_t buffer_size, std::uint32_t *count,
                           std::uint32_t level) {
  ++platform_log.find_first_calls;
  platform_log.last_pattern = pattern;
  platform_log.last_attributes = attributes;
  platform_log.last_level = level;
  platform_log.last_handle_in = handle != nullptr ? *handle : 0;
  if (const std::uint32_t code = check_buffer(buffer, buffer_size, count); code != 0) return code;
  if (level != FIL_STANDARD) return PLATFORM_ERR_INVALID_LEVEL;
  if (handle == nullptr || *handle != HDIR_CREATE) return PLATFORM_ERR_INVALID_HANDLE;
  if (const int code = platform_fail_find_first; code != 0) {
    platform_fail_find_first = 0;
    return static_cast<std::uint32_t>(code);
  }
  OS2_SEARCH_SNAPSHOT s;
  if (const int code = platform_list(pattern, attributes, OS2_MAX_NAME, &s.entries); code != 0)
    return static_cast<std::uint32_t>(code);
  *handle = next_handle++;
  if (s.entries.empty()) {
    *count = 0;
    searches.emplace(*handle, std::move(s));
    return ERROR_NO_MORE_FILES;
  }
  fill(buffer, s.entries[0]);
  s.next = 1;
  *count = 1;
  searches.emplace(*handle, std::move(s));
  return 0;
}

std::uint32_t DosFindNext(std::uint32_t handle, void *buffer, std::uint32_t buffer_size,
                          std::uint32_t *count) {
  ++platform_log.find_next_calls;
  const auto it = searches.find(handle);
  if (it == searches.end()) return PLATFORM_ERR_INVALID_HANDLE;
  if (const std::uint32_t code = check_buffer(buffer, buffer_size, count); code != 0) return code;
  if (const int code = platform_fail_find_next; code != 0) {
    platform_fail_find_next = 0;
    return static_cast<std::uint32_t>(code);
  }
  OS2_SEARCH_SNAPSHOT &s = it->second;
  if (s.next >= s.entries.size()) {
    *count = 0;
    return ERROR_NO_MORE_FILES;
  }
  fill(buffer, s.entries[s.next++]);
  *count = 1;
  return 0;
}

std::uint32_t DosFindClose(std::uint32_t handle) {
  ++platform_log.find_close_calls;
  return searches.erase(handle) != 0 ? 0 : PLATFORM_ERR_INVALID_HANDLE;
}
