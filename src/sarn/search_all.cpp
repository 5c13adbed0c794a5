// search_all.cpp: whether this process may search every directory of a
// local file system whatever its permission bits say, so that the UNIX walk
// may take a directory's entries from its listing without asking first
// whether it may be searched (walk_job.cpp, with the file systems whose
// listings give the inode numbers a status gives: dirt_lists_status_inodes).
//
// True only where all of these hold, each read once per process:
//  - the effective capabilities hold CAP_DAC_READ_SEARCH or CAP_DAC_OVERRIDE
//    (capget), which grant the search of any directory;
//  - the process is in the first user namespace (/proc/self/uid_map maps
//    every id to itself): a namespace's capability covers only the files
//    whose owners it maps;
//  - no security module gives the process a label (/proc/self/attr/current
//    cannot be read, or reads AppArmor's "unconfined"): a module such as
//    SELinux may refuse a search whatever the capabilities;
//  - no mount is idmapped (/proc/self/mountinfo): there a file's owner may
//    be one the capability does not cover.
// Anything that cannot be read counts as no. Worst case: four small reads,
// once per process (and again if its effective user changes); only the
// emitter asks.
// Covered by tests/sarn/walk_reference_test.cpp (no without the capability
// or in a user namespace of its own; the walks against the walk by path,
// privileged and not; a bind mount into itself).
#include "walk_job.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int walk_search_all_set = -1;

namespace {

// The whole (small) text of a file of /proc; false where it cannot be read
// (errno says why).
bool read_small(const char *path, std::string *text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buf[4096];
  text->clear();
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0)
      break;
    text->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

bool capable_of_search() {
#if defined(__linux__) && defined(_LINUX_CAPABILITY_VERSION_3)
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  const unsigned effective = data[0].effective;
  return (effective & (1u << CAP_DAC_READ_SEARCH)) != 0 || (effective & (1u << CAP_DAC_OVERRIDE)) != 0;
#else
  return false;
#endif
}

bool first_user_namespace() {
  std::string map;
  if (!read_small("/proc/self/uid_map", &map))
    return false;
  unsigned long inside = 1, outside = 1, count = 0;
  return std::sscanf(map.c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 && outside == 0 &&
         count == 4294967295UL && map.find('\n') == map.size() - 1;
}

bool no_security_label() {
  std::string label;
  if (!read_small("/proc/self/attr/current", &label))
    return errno == EINVAL || errno == ENOENT;  // no module gives labels
  while (!label.empty() && (label.back() == '\n' || label.back() == '\0'))
    label.pop_back();
  return label == "unconfined";
}

bool no_idmapped_mount() {
  std::string mounts;
  return read_small("/proc/self/mountinfo", &mounts) && mounts.find("idmapped") == std::string::npos;
}

}  // namespace

bool walk_searches_all() {
  if (walk_search_all_set >= 0)
    return walk_search_all_set != 0;
  // Asked again only when the effective user changed (a process that gave
  // up root gave up the capability with it).
  static uid_t asked_for = static_cast<uid_t>(-1);
  static bool answer = false;
  if (const uid_t euid = geteuid(); euid != asked_for) {
    answer = capable_of_search() && first_user_namespace() && no_security_label() && no_idmapped_mount();
    asked_for = euid;
  }
  return answer;
}
