// mount_ns.h: a mount namespace of the calling process's own, for tests
// that need mount points (a bind mount of a directory into itself: a loop
// that only the directories' status shows). To be called in a forked
// child: it unshares the mount namespace where the process may (root with
// CAP_SYS_ADMIN), else a user namespace with it, mapping the process's
// own ids to themselves; mounts made afterwards are seen by this process
// alone. False where the system allows neither (the test then skips).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

inline bool write_whole(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

inline bool enter_own_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const unsigned uid = getuid(), gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return false;
    (void)write_whole("/proc/self/setgroups", "deny");
    if (!write_whole("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_whole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      return false;
  }
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Binds the directory `from` onto the directory `onto` (both existing).
inline bool bind_mount(const std::string &from, const std::string &onto) {
  return mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace testsupport
