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

#include "line_reader.h"

#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

int walk_search_all_set = -1;

namespace {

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
  LINE_READER map("/proc/self/uid_map");
  std::string_view line, more;
  unsigned long inside = 1, outside = 1, count = 0;
  return map.next(line) && !map.next(more) &&
         std::sscanf(std::string(line).c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 &&
         outside == 0 && count == 4294967295UL;
}

bool no_security_label() {
  LINE_READER current("/proc/self/attr/current");
  std::string_view label;
  errno = 0;
  if (!current.next(label))
    return errno == EINVAL || errno == ENOENT;  // no module gives labels
  while (!label.empty() && label.back() == '\0')
    label.remove_suffix(1);
  return label == "unconfined";
}

bool no_idmapped_mount() {
  LINE_READER mounts("/proc/self/mountinfo");
  std::string_view line;
  bool any = false;
  while (mounts.next(line)) {
    any = true;
    if (line.find("idmapped") != std::string_view::npos)
      return false;
  }
  return any;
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
