// temp_dir.cpp: the fixture trees (see temp_dir.h for the contract).
//
// The cleanup walks the tree by hand (not nftw) because it must chmod each
// directory before it can read it; it and the change of owner list a
// directory with readdir_names first and then visit its entries, so no
// listing stays open while the tree below it is visited. Linear in the
// entries of the tree; paths must fit PATH_MAX.
#include "temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The entry names of `dir` in readdir order into *names; false when it
// cannot be listed.
bool list_names(const std::string &dir, std::vector<std::string> *names) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return false;
  while (const struct dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names->push_back(e->d_name);
  closedir(d);
  return true;
}

// The entry names of `dir`, none when it cannot be listed.
std::vector<std::string> names_if_any(const std::string &dir) {
  std::vector<std::string> names;
  (void)list_names(dir, &names);
  return names;
}

void remove_tree(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0)
    return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(p.c_str());
    return;
  }
  ::chmod(p.c_str(), 0700);
  for (const auto &n : names_if_any(p))
    remove_tree(p + "/" + n);
  rmdir(p.c_str());
}

void chown_tree(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0)
    return;
  if (lchown(p.c_str(), nobody_id, nobody_id) != 0)
    fail("lchown " + p);
  if (!S_ISDIR(st.st_mode))
    return;
  for (const auto &n : names_if_any(p))
    chown_tree(p + "/" + n);
}

}  // namespace

bool running_as_root() { return geteuid() == 0; }

TempDir::TempDir(const std::string &prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data()))
    fail("mkdtemp");
  root = tmpl;
  if (::chmod(root.c_str(), 0755) != 0)
    fail("chmod " + root);
}

TempDir::~TempDir() { remove_tree(root); }

std::string TempDir::path(const std::string &rel) const {
  if (rel.empty())
    return root;
  if (rel[0] == '/')
    return rel;
  return root + "/" + rel;
}

void TempDir::file(const std::string &rel, const std::string &content) const {
  const std::string p = path(rel);
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    fail("create " + p);
  for (std::size_t off = 0; off < content.size();) {
    const ssize_t w = write(fd, content.data() + off, content.size() - off);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      close(fd);
      fail("write " + p);
    }
    off += static_cast<std::size_t>(w);
  }
  close(fd);
}

void TempDir::dir(const std::string &rel, unsigned mode) const {
  const std::string p = path(rel);
  if (mkdir(p.c_str(), mode) != 0)
    fail("mkdir " + p);
  if (::chmod(p.c_str(), mode) != 0)
    fail("chmod " + p);
}

void TempDir::mkdirs(const std::string &rel) const {
  const std::string p = path(rel);
  for (std::size_t i = root.size() + 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      const std::string part = p.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        fail("mkdir " + part);
    }
  }
}

void TempDir::symlink(const std::string &target, const std::string &rel) const {
  const std::string p = path(rel);
  if (::symlink(target.c_str(), p.c_str()) != 0)
    fail("symlink " + p);
}

void TempDir::fifo(const std::string &rel) const {
  const std::string p = path(rel);
  if (mkfifo(p.c_str(), 0644) != 0)
    fail("mkfifo " + p);
}

void TempDir::socket(const std::string &rel) const {
  const std::string p = path(rel);
  struct sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (p.size() >= sizeof sa.sun_path) {
    errno = ENAMETOOLONG;
    fail("socket " + p);
  }
  std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    fail("socket");
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    fail("bind " + p);
  }
  close(fd);
}

void TempDir::chmod(const std::string &rel, unsigned mode) const {
  const std::string p = path(rel);
  if (::chmod(p.c_str(), mode) != 0)
    fail("chmod " + p);
}

void TempDir::give_to_nobody() const {
  if (running_as_root())
    chown_tree(root);
}

std::vector<std::string> readdir_names(const std::string &dir) {
  std::vector<std::string> names;
  if (!list_names(dir, &names))
    fail("opendir " + dir);
  return names;
}

}  // namespace testsupport
