// Shared pieces of the hostile-input tests: running sarn in a fixture
// directory, the expected listing of a tree computed from readdir (names
// come in the platform's order, so expected outputs of trees with several
// entries per directory are computed, not written out), a runner that
// changes the tree at one chosen system call of the walk, and one that makes
// chosen listings fail while they are read (hostile.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace hostile {

inline const std::string sarn_binary = SARN_BINARY;

// The path buffer of the UNIX flavour, terminator included.
constexpr std::size_t PATH_SIZE = 2000;

inline clitest::RunResult sarn_in(const clitest::TempDir &d, const std::vector<std::string> &args,
                                  clitest::RunOptions opt = {}) {
  opt.cwd = d.path();
  return clitest::run_program(sarn_binary, args, opt);
}

// What sarn -r with the default types and no pattern prints and reports for
// the tree at `path` (relative to `cwd`), taking names in readdir order:
// every entry in pre-order; a child path that does not fit the path buffer
// reported as "path too long" and not examined; a directory that would be
// the (fd_budget + 1)-th listing open at once reported as "can't open ...:
// out of resource" (fd_budget < 0: no such limit). Symbolic links are not
// followed: use it on trees without them.
struct LISTING {
  std::string out;
  std::string err;
};
void expected_walk(const std::string &cwd, const std::string &path, int fd_budget, LISTING &l);
inline LISTING expected_walk(const clitest::TempDir &d, const std::string &path, int fd_budget = -1) {
  LISTING l;
  expected_walk(d.path(), path, fd_budget, l);
  return l;
}

// One change to the tree, made while sarn runs: when sarn makes a system
// call of kind `call` on `path` (relative to sarn's working directory),
// `change` runs, on the call's entry (before the kernel runs it) or on its
// exit (after). OPEN is the opening of a directory (open, openat), STAT a
// status call (stat, lstat, newfstatat, statx), LIST the reading of an open
// listing (getdents64). Paths are compared after resolving them the way the
// kernel does (relative to the working directory or to a descriptor's
// directory), so it does not matter whether the walk names the entry by its
// path or by a name relative to its open parent. Then sarn is let go
// untraced.
enum class CALL { OPEN, STAT, LIST };
enum class WHEN { ENTRY, EXIT };
struct TRIGGER {
  CALL call;
  std::string path;
  WHEN when;
};

struct TRACED_RESULT {
  clitest::RunResult run;
  bool triggered = false;  // the call was met and the change made
};

// Runs sarn with `args` in `cwd`, as the uid/gid `drop_uid` when the tests
// run as root (so that permissions are enforced), stopping it at the
// trigger's system call to run `change`. x86-64 Linux only (reads the
// system-call registers), and only where this process may trace a child;
// elsewhere traced_run_supported() is false and the tests skip.
bool traced_run_supported();
TRACED_RESULT traced_run(const std::vector<std::string> &args, const std::string &cwd, const TRIGGER &t,
                         const std::function<void()> &change, unsigned drop_uid = clitest::nobody_id);

// Listings made to fail in sarn itself, as on a failing disk or a network
// or FUSE mount, in whichever of its threads reads them: the listing of
// `dir` (relative to sarn's working directory) delivers `names` names other
// than "." and ".." (0: none), then its reading fails with `error`. Every
// getdents64 call of sarn is stopped by a seccomp filter that hands it to
// this process (SECCOMP_RET_USER_NOTIF), which lets it go on, or, on a
// failing listing, makes the call itself on sarn's descriptor (pidfd_getfd)
// and gives sarn the records up to the limit, or the error. x86-64 Linux
// with seccomp's user notification and thread pidfds (Linux 6.9); elsewhere
// failing_listings_supported() is false and the tests skip.
struct FAILING_LISTING {
  std::string dir;
  int names;
  int error;
};
bool failing_listings_supported();
// Runs sarn with `args` in `cwd`, its environment changed by `env`
// ("NAME=value" sets NAME, "NAME" removes it), with the listings `failing`
// made to fail. `failed`
// (when not null) gets the number of reads that were failed.
clitest::RunResult run_with_failing_listings(const std::vector<std::string> &args, const std::string &cwd,
                                             const std::vector<FAILING_LISTING> &failing,
                                             const std::vector<std::string> &env, int *failed = nullptr);

// Runs sarn with `args` in `cwd` with its standard output on `stdout_path`
// (opened for writing, e.g. /dev/full), or closed when it is empty; standard
// error is captured; `out` of the result stays empty.
clitest::RunResult run_with_stdout(const std::vector<std::string> &args, const std::string &cwd,
                                   const std::string &stdout_path);

}  // namespace hostile
