// dos_services.h: the DOS services of interrupt 21h that the DOS back end
// uses, declared as a DOS program of this system calls them.
//
//   dos_get_dta()        function 2Fh: the current disk transfer area (DTA)
//   dos_set_dta(p)       function 1Ah: make p the DTA
//   dos_find_first(s,a)  function 4Eh: find the first entry matching the
//                        NUL-terminated pattern s with search attributes a;
//                        fills the DTA; 0 or the DOS error code
//   dos_find_next()      function 4Fh: the next entry of the search whose
//                        state is in the DTA; 0 or the DOS error code
//                        (18 when there are no more)
//
// The DTA is one per process: whoever points it at a record of their own
// must put the previous one back. On this machine the platform layer
// (dos_services.cpp) serves these calls; a DOS build replaces that file with
// the interrupt calls and keeps this interface.
#ifndef SARN_PLATFORM_DOS_SERVICES_H
#define SARN_PLATFORM_DOS_SERVICES_H

#include <cstddef>

// The find record DOS writes into the DTA.
constexpr std::size_t DOS_FIND_SIZE = 43;
constexpr std::size_t DOS_FIND_STATE = 0;        // 21 bytes kept by DOS between calls
constexpr std::size_t DOS_FIND_STATE_SIZE = 21;
constexpr std::size_t DOS_FIND_ATTRIBUTE = 21;   // 1 byte
constexpr std::size_t DOS_FIND_TIME = 22;        // 16 bits, little-endian
constexpr std::size_t DOS_FIND_DATE = 24;        // 16 bits, little-endian
constexpr std::size_t DOS_FIND_SIZE_FIELD = 26;  // 32 bits, little-endian
constexpr std::size_t DOS_FIND_NAME = 30;        // 13 bytes, NUL-terminated
constexpr std::size_t DOS_FIND_NAME_SIZE = 13;

constexpr int DOS_ERR_FILE_NOT_FOUND = 2;
constexpr int DOS_ERR_PATH_NOT_FOUND = 3;
constexpr int DOS_ERR_NO_MORE_FILES = 18;

void *dos_get_dta();
void dos_set_dta(void *dta);
int dos_find_first(const char *pattern, unsigned attributes);
int dos_find_next();

#endif
