// dirt_error.cpp: the messages of the traversal's failure codes, shared by
// every back end.
//
// One constant table of seven pointers indexed by code; entry 0
// (DIRT_ERR_OK) is null because success has no message. The module keeps no
// other state. Covered by tests/dirt/dirt_unix_test.cpp (DirtError).
#include "dirt.h"

namespace {

constexpr const char *DIRT_MESSAGES[] = {
    nullptr,            // DIRT_ERR_OK
    "general error",    // DIRT_ERR_GENERAL
    "out of memory",    // DIRT_ERR_MEMORY
    "not found",        // DIRT_ERR_NOT_FOUND
    "not a directory",  // DIRT_ERR_NOT_DIR
    "access denied",    // DIRT_ERR_ACCESS
    "out of resource",  // DIRT_ERR_RESOURCE
};

constexpr int DIRT_N_MESSAGES = sizeof DIRT_MESSAGES / sizeof DIRT_MESSAGES[0];

}  // namespace

// Only codes 0 to 6 are ever stored by dirt_open; a code outside that range
// has no message, like DIRT_ERR_OK, so a stray value can never index past the
// table.
const char *dirt_error(int code) {
  if (code < 0 || code >= DIRT_N_MESSAGES)
    return nullptr;
  return DIRT_MESSAGES[code];
}
