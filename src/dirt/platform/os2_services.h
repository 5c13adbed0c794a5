// os2_services.h: the OS/2 find services of DOSCALLS that the OS/2 back end
// uses (32-bit OS/2, information level FIL_STANDARD), declared as an OS/2
// program of this system calls them. Each returns 0 or an OS/2 error code.
//
//   DosFindFirst(pattern, &handle, attributes, buffer, size, &count, level)
//       starts a search; *handle must be HDIR_CREATE and receives the new
//       search handle; fills the buffer with at most *count entries and sets
//       *count to the number written
//   DosFindNext(handle, buffer, size, &count)   the next entries
//   DosFindClose(handle)                        ends the search
//
// On this machine the platform layer (os2_services.cpp) serves these calls;
// an OS/2 build imports them from DOSCALLS (ordinals 264, 265, 263) instead.
//
// The standard find record, as this layer fills it (286 bytes; one entry per
// call, so the next-entry offset is always 0):
//    0  next-entry offset       32 bits
//    4  creation date, time     16 + 16 bits (DOS packed)
//    8  last access date, time  16 + 16 bits
//   12  last write date, time   16 + 16 bits
//   16  size                    32 bits
//   20  allocated size          32 bits
//   24  attributes              32 bits
//   28  reserved                8 bits, 0
//   29  name length             8 bits, 0 to 255
//   30  name                    256 bytes: the name and a NUL
// All numbers little-endian. The back end reads only the name length and
// the name.
#ifndef SARN_PLATFORM_OS2_SERVICES_H
#define SARN_PLATFORM_OS2_SERVICES_H

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t HDIR_CREATE = 0xFFFFFFFFu;
constexpr std::uint32_t FIL_STANDARD = 1;

constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_NO_MORE_FILES = 18;

constexpr std::size_t OS2_FIND_BUF_SIZE = 286;
constexpr std::size_t OS2_FIND_NAME_LENGTH = 29;
constexpr std::size_t OS2_FIND_NAME = 30;

std::uint32_t DosFindFirst(const char *pattern, std::uint32_t *handle, std::uint32_t attributes,
                           void *buffer, std::uint32_t buffer_size, std::uint32_t *count,
                           std::uint32_t level);
std::uint32_t DosFindNext(std::uint32_t handle, void *buffer, std::uint32_t buffer_size,
                          std::uint32_t *count);
std::uint32_t DosFindClose(std::uint32_t handle);

#endif
