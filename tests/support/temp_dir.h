// temp_dir.h: the fixture trees of every test suite.
//
// TempDir is an RAII temporary directory: mkdtemp under /tmp, named by the
// prefix given ("clitest-" by default) and six random characters, made
// readable and searchable by everyone so that a child that dropped its
// privileges can walk it. Its destructor restores owner rwx on every
// directory below it (so a test that removed permissions still cleans up),
// then removes the tree; a forked child that ends with _exit leaves the
// tree to its parent.
// The builders take paths relative to the TempDir (or absolute paths) and
// throw std::runtime_error, which GoogleTest reports as a failure of the
// test, when the file system refuses: a fixture that was not built is a
// fault of the test, not of the code under test. Nothing here knows about
// sarn. Used by the unit suites (tests/dirt, tests/sarn, tests/sarn_nonunix,
// tests/dirt_nonunix) and, through tests/cli/harness.h, by the command-line
// and hostile suites; the harness's own tests (tests/cli/harness_test.cpp)
// cover the cleanup of locked trees.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// True when the tests run as root (uid 0).
bool running_as_root();

// The uid and gid that tests drop their privileges to when run as root.
constexpr unsigned nobody_id = 65534;

struct TempDir {
  explicit TempDir(const std::string &prefix = "clitest-");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The root itself for an empty rel, rel when it is absolute, otherwise
  // root + "/" + rel.
  std::string path(const std::string &rel = "") const;
  std::string operator/(const std::string &rel) const { return path(rel); }

  // Fixture builders. Parent directories are NOT created implicitly (use
  // mkdirs()).
  void file(const std::string &rel, const std::string &content = "") const;
  void dir(const std::string &rel, unsigned mode = 0755) const;  // mode as given, whatever the umask
  void mkdirs(const std::string &rel) const;                      // like mkdir -p
  void symlink(const std::string &target, const std::string &rel) const;
  void fifo(const std::string &rel) const;
  void socket(const std::string &rel) const;  // a UNIX socket file (bound, then closed)
  void chmod(const std::string &rel, unsigned mode) const;
  // When dropped privileges must be able to read the tree: make the whole
  // tree owned by nobody (root only; a no-op for a normal user).
  void give_to_nobody() const;

  std::string root;
};

// A directory's entry names in readdir order, "." and ".." left out.
std::vector<std::string> readdir_names(const std::string &dir);

}  // namespace testsupport
