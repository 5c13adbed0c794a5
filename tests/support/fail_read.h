// fail_read.h: a hook that makes the listing of one directory fail in the
// test process, in whichever thread reads it, as a failing disk or a network
// or FUSE mount does: its reading delivers some names, then fails with an
// errno. The linker's --wrap sends the UNIX back end's getdents64 or, in
// its readdir fallback, readdir through it (fail_read.cpp's
// __wrap_getdents64 and __wrap_readdir); a program links the library fail_read
// with the one --wrap it needs (tests/CMakeLists.txt, tests/dirt). Unarmed,
// every call goes straight to the system.
#pragma once

#include <string>

namespace testsupport {

// From now on every listing of the directory `dir` (any path to it) that is
// read from its start fails with `error` once it has delivered `names`
// names other than "." and ".." (0: its first read fails), until disarmed.
void fail_read_arm(const std::string &dir, int names, int error);
void fail_read_disarm();
// The reads failed since the hook was last armed.
int fail_read_failures();

}  // namespace testsupport
