// drives.h: the emulated DOS/OS/2 system's own machinery on this machine --
// drive mapping, directory snapshots for the find services, and the record of
// what the services were asked (for tests).
//
// None of this is seen by the back ends: they call only the services of
// dos_services.h and os2_services.h, as a real DOS or OS/2 program would.
// Tests and platform_stat use this header.
//
// Drive mapping (the emulated system's configuration, not sarn's):
//  - a path may begin with a drive prefix "X:" (X a letter, either case);
//  - the directory of this machine that stands for drive X's root is named
//    by the environment variable SARN_DRIVE_X (X upper case); drive C
//    defaults to "/" when SARN_DRIVE_C is unset; any other drive without a
//    variable does not exist ("path not found");
//  - "\" and "/" both separate components;
//  - "X:\..." is absolute on drive X; "X:name" and "X:" are relative to the
//    current directory of drive X, which is always its root;
//  - "\..." without a drive is absolute on the current drive, drive C;
//  - any other path is relative to this machine's current directory.
//  Names are looked up exactly as written: this machine's file system is
//  case-sensitive and the layer folds no case.
#ifndef SARN_PLATFORM_DRIVES_H
#define SARN_PLATFORM_DRIVES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// DOS/OS/2 attribute bits as the find services report them.
constexpr unsigned PLATFORM_ATTR_READONLY = 0x01;
constexpr unsigned PLATFORM_ATTR_HIDDEN = 0x02;
constexpr unsigned PLATFORM_ATTR_SYSTEM = 0x04;
constexpr unsigned PLATFORM_ATTR_LABEL = 0x08;
constexpr unsigned PLATFORM_ATTR_DIRECTORY = 0x10;
constexpr unsigned PLATFORM_ATTR_ARCHIVE = 0x20;

// DOS and OS/2 error codes the services return (the same numbers on both).
constexpr int PLATFORM_ERR_FILE_NOT_FOUND = 2;
constexpr int PLATFORM_ERR_PATH_NOT_FOUND = 3;
constexpr int PLATFORM_ERR_TOO_MANY_OPEN = 4;
constexpr int PLATFORM_ERR_ACCESS_DENIED = 5;
constexpr int PLATFORM_ERR_INVALID_HANDLE = 6;
constexpr int PLATFORM_ERR_NO_MEMORY = 8;
constexpr int PLATFORM_ERR_NO_MORE_FILES = 18;
constexpr int PLATFORM_ERR_GENERAL_FAILURE = 31;
constexpr int PLATFORM_ERR_INVALID_PARAMETER = 87;
constexpr int PLATFORM_ERR_BUFFER_OVERFLOW = 111;
constexpr int PLATFORM_ERR_INVALID_LEVEL = 124;

// Maps an emulated path onto a path of this machine. Returns false (and
// leaves *out unspecified) when the path names a drive that has no mapping.
// Sets *is_root when the path is the root directory of a drive ("X:",
// "X:\", "\", "\\"), whose listing has no "." and "..".
bool platform_map_path(std::string_view path, std::string *out, bool *is_root);

// One entry of a directory snapshot, as the find services report it.
struct PLATFORM_ENTRY {
  std::string name;
  unsigned attributes;  // PLATFORM_ATTR_* bits
  std::uint16_t time;   // DOS packed time of the last write
  std::uint16_t date;   // DOS packed date of the last write
  std::uint32_t size;   // size in bytes, 0xFFFFFFFF when larger
};

// Reads the entries of the directory and the last component of a search
// pattern ("D:\SRC\*.*", "D:*.*", "\*", "SRC\*"), keeping those that match
// the last component ("*.*" and "*" match every name; otherwise "*" and "?"
// are wildcards, letters match either case) and whose hidden, system and
// directory bits are all among `attributes` (read-only and archive entries
// are always found; volume labels never). Entries longer than `max_name`
// bytes are left out. "." and ".." come first, except in a drive's root;
// the other names follow in byte order. Returns 0 or the error code:
// 3 for a missing drive or directory, 5 for access denied, 2 for a
// wildcard-free last component that names nothing; 18 is the caller's to
// report for an empty result.
//
// Attributes given to entries of this machine: directory 10h for a directory
// (symbolic links followed); hidden 02h for a name beginning with "." other
// than "." and ".."; system 04h for anything that is neither a regular file
// nor a directory (device, FIFO, socket); read-only 01h when the owner may
// not write; archive 20h for a regular file.
int platform_list(std::string_view pattern, unsigned attributes, std::size_t max_name,
                  std::vector<PLATFORM_ENTRY> *entries);

// What the services were asked, for tests. platform_reset() clears it, the
// injected failures and every open search.
struct PLATFORM_LOG {
  std::string last_pattern;         // the last find-first pattern, as given
  unsigned last_attributes = 0;     // its attributes (DOS) or mask (OS/2)
  int find_first_calls = 0;         // DOS 4Eh and DosFindFirst
  int find_next_calls = 0;          // DOS 4Fh and DosFindNext
  int dta_changes = 0;              // DOS 1Ah
  int find_close_calls = 0;         // DosFindClose
  std::uint32_t last_handle_in = 0;  // *handle as DosFindFirst received it
  std::uint32_t last_count_in = 0;   // *count as the last OS/2 find received it
  std::uint32_t last_buffer_size = 0;  // buffer size of the last OS/2 find
  std::uint32_t last_level = 0;      // information level of DosFindFirst
};
extern PLATFORM_LOG platform_log;

// Failure injection: when non-zero, the next find-first (resp. find-next),
// DOS or OS/2, returns this code without doing anything, and the value is
// cleared.
extern int platform_fail_find_first;
extern int platform_fail_find_next;

void platform_reset();

// Open searches held by the layer (OS/2 handles not yet closed; DOS searches
// not yet run to their end). For tests.
int platform_dos_searches();
int platform_os2_searches();

// Little-endian 16- and 32-bit fields of the records the find services
// fill, written byte by byte (whatever this machine's byte order).
inline void put16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::uint8_t *p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

#endif
