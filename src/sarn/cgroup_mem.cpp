// cgroup_mem.cpp: the memory the process may still use under the limit of
// its memory cgroup, which the thread plan counts as it counts the address
// space left (walk_plan.cpp). Under such a limit (a container, a systemd
// service) the kernel does not fail an allocation past it: it kills the
// process, with no message and no output, so the walk must not start the
// threads that would take it there.
//
// The process's cgroup comes from /proc/self/cgroup: the v1 line whose
// controllers hold "memory", and the v2 line ("0::PATH"). Each is placed
// under its mount (/proc/self/mountinfo: a "cgroup" mount with the memory
// option, the "cgroup2" mount; the mount's own root is taken off the path,
// as in a container that mounts its own part of the hierarchy; without the
// mount table, /sys/fs/cgroup/memory and /sys/fs/cgroup). From there the
// reader walks up to the mount's root, and at each level with a limit
// (v2 memory.max not "max", v1 memory.limit_in_bytes below 2^62, the v1
// files' "no limit" being near 2^63) takes the limit less the charge (v2
// memory.current, v1 memory.usage_in_bytes); the answer is the least of
// these, since any of them may be the one the kernel enforces.
//
// The charge includes the file cache read by the cgroup's processes, which
// the kernel reclaims before it kills (decision): the inactive file cache
// (v2 memory.stat inactive_file, v1 total_inactive_file) counts as usable,
// as container runtimes count a working set, so that a container whose
// cache filled its limit still gets threads; the active file cache and the
// kernel's own caches do not (the walk itself adds to those, and they are
// reclaimed later and at a cost). A limit whose charge cannot be read
// counts whole (decision: the limit is known, and the plan's share of it
// still leaves the rest to the walk); where nothing can be read there is
// no limit, as without cgroups.
//
// Cost: the two /proc files and the limit of each level, read once per
// run; then the limit, charge and memory.stat of the levels with a limit,
// read once per walk that lists a directory (none without a limit). Covered by tests/sarn/cgroup_mem_test.cpp
// (fixture trees: v1, v2, nested limits, a container's mount, no limit,
// unreadable files) and bench/cgroup_sweep.sh (real cgroups, not CI).
#include "cgroup_mem.h"

#include "line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A v1 limit at or above this is the files' way of saying "no limit".
constexpr long CGROUP_V1_NO_LIMIT = 1L << 62;

// The number in the file `path` (a decimal count of bytes, capped at
// LONG_MAX), CGROUP_MEM_UNLIMITED for "max", -2 where it cannot be read.
constexpr long CGROUP_UNREADABLE = -2;

long read_bytes(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return CGROUP_UNREADABLE;
  char text[32];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0)
    return CGROUP_UNREADABLE;
  text[n] = '\0';
  if (std::strncmp(text, "max", 3) == 0)
    return CGROUP_MEM_UNLIMITED;
  if (text[0] < '0' || text[0] > '9')
    return CGROUP_UNREADABLE;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' && *end != '\n')
    return CGROUP_UNREADABLE;
  return v > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX : static_cast<long>(v);
}

// The value of `key` in a memory.stat file ("key value" lines); 0 where it
// is missing or cannot be read.
long stat_value(const std::string &path, std::string_view key) {
  std::FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr)
    return 0;
  long value = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::string_view l(line);
    if (l.size() > key.size() && l.substr(0, key.size()) == key && l[key.size()] == ' ') {
      value = std::strtol(line + key.size() + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return std::max(0L, value);
}

// The names of one hierarchy's files.
struct CGROUP_KIND {
  const char *limit;
  const char *usage;
  const char *inactive_file;  // the key in memory.stat
  long no_limit;              // a limit at or above this is none
};
constexpr CGROUP_KIND CGROUP_V2{"memory.max", "memory.current", "inactive_file", LONG_MAX};
constexpr CGROUP_KIND CGROUP_V1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file",
                                CGROUP_V1_NO_LIMIT};

// The room under the limit of the cgroup directory `dir`, or
// CGROUP_MEM_UNLIMITED where it has none.
long level_room(const std::string &dir, const CGROUP_KIND &kind) {
  const long limit = read_bytes(dir + "/" + kind.limit);
  if (limit < 0 || limit >= kind.no_limit)
    return CGROUP_MEM_UNLIMITED;
  const long usage = read_bytes(dir + "/" + kind.usage);
  if (usage < 0)
    return limit;
  const long held = std::max(0L, usage - stat_value(dir + "/memory.stat", kind.inactive_file));
  return std::max(0L, limit - held);
}

// A cgroup directory with a limit, and its hierarchy's file names.
struct CGROUP_LEVEL {
  std::string dir;
  const CGROUP_KIND *kind;
};

// Adds the levels with a limit from `mount` + `path` up to `mount` itself.
void limited_levels(const std::string &mount, std::string path, const CGROUP_KIND &kind,
                    std::vector<CGROUP_LEVEL> &levels) {
  for (;;) {
    if (level_room(mount + path, kind) != CGROUP_MEM_UNLIMITED)
      levels.push_back({mount + path, &kind});
    const std::size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos)
      return;
    path.erase(slash);
  }
}

// Whether the comma-separated `list` holds `word`.
bool has_word(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == word)
      return true;
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A mount table's field with its octal escapes (\040 for a space) undone.
std::string unescape(std::string_view field) {
  std::string s;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      s += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      s += field[i];
    }
  }
  return s;
}

// One hierarchy's place: the mount point and the mount's root; found tells
// whether the mount table named it.
struct CGROUP_MOUNT {
  std::string point;
  std::string root = "/";
  bool found = false;
};

// The v1 memory mount and the v2 mount from the mount table (fields: id,
// parent, device, root, mount point, options, optional fields, "-", type,
// source, super options).
void find_mounts(const char *mountinfo, CGROUP_MOUNT &v1, CGROUP_MOUNT &v2) {
  LINE_READER in(mountinfo);
  std::string_view line;
  while (in.next(line)) {
    std::string_view field[6];
    std::string_view type, options;
    int n = 0;
    bool after_dash = false;
    int after = 0;
    while (!line.empty()) {
      const std::size_t sp = line.find(' ');
      const std::string_view f = line.substr(0, sp);
      if (after_dash) {
        if (after == 0)
          type = f;
        else if (after == 2)
          options = f;
        ++after;
      } else if (f == "-" && n >= 6) {
        after_dash = true;
      } else if (n < 6) {
        field[n++] = f;
      }
      if (sp == std::string_view::npos)
        break;
      line.remove_prefix(sp + 1);
    }
    CGROUP_MOUNT *m = nullptr;
    if (type == "cgroup2")
      m = &v2;
    else if (type == "cgroup" && has_word(options, "memory"))
      m = &v1;
    if (m != nullptr && !m->found) {
      m->root = unescape(field[3]);
      m->point = unescape(field[4]);
      m->found = true;
    }
  }
}

// The path of `cgroup` below its mount, or false where the mount shows
// another part of the hierarchy.
bool below_mount(const CGROUP_MOUNT &m, std::string_view cgroup, std::string &path) {
  if (m.root == "/") {
    path = cgroup;
  } else if (cgroup.substr(0, m.root.size()) == m.root &&
             (cgroup.size() == m.root.size() || cgroup[m.root.size()] == '/')) {
    path = cgroup.substr(m.root.size());
  } else {
    return false;
  }
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  return true;
}

// The cgroup directories of the process with a limit.
std::vector<CGROUP_LEVEL> find_levels(const CGROUP_MEM_FILES &files) {
  std::vector<CGROUP_LEVEL> levels;
  // The process's cgroups: "ID:CONTROLLERS:PATH" lines.
  std::string v1_path, v2_path;
  bool v1 = false, v2 = false;
  {
    LINE_READER in(files.self_cgroup);
    std::string_view line;
    while (in.next(line)) {
      const std::size_t c1 = line.find(':');
      const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
      if (c2 == std::string_view::npos)
        continue;
      const std::string_view id = line.substr(0, c1), controllers = line.substr(c1 + 1, c2 - c1 - 1);
      const std::string_view path = line.substr(c2 + 1);
      if (id == "0" && controllers.empty()) {
        v2 = true;
        v2_path = path;
      } else if (has_word(controllers, "memory")) {
        v1 = true;
        v1_path = path;
      }
    }
  }
  if (!v1 && !v2)
    return levels;
  CGROUP_MOUNT m1, m2;
  find_mounts(files.mountinfo, m1, m2);
  if (!m1.found)
    m1.point = "/sys/fs/cgroup/memory";
  if (!m2.found)
    m2.point = "/sys/fs/cgroup";
  std::string path;
  if (v1 && below_mount(m1, v1_path, path))
    limited_levels(files.root + m1.point, path, CGROUP_V1, levels);
  if (v2 && below_mount(m2, v2_path, path))
    limited_levels(files.root + m2.point, path, CGROUP_V2, levels);
  return levels;
}

// The least room of `levels`.
long levels_room(const std::vector<CGROUP_LEVEL> &levels) {
  long room = CGROUP_MEM_UNLIMITED;
  for (const CGROUP_LEVEL &l : levels) {
    const long here = level_room(l.dir, *l.kind);
    if (here != CGROUP_MEM_UNLIMITED)
      room = room == CGROUP_MEM_UNLIMITED ? here : std::min(room, here);
  }
  return room;
}

}  // namespace

long cgroup_mem_room(const CGROUP_MEM_FILES &files) { return levels_room(find_levels(files)); }

long cgroup_mem_room() {
  // The cgroups and their limits are found once per run (about 70 us with
  // the mount table, once per filespec otherwise); what is charged is
  // read again each time. A process without a limit reads nothing more.
  static const std::vector<CGROUP_LEVEL> levels = find_levels({"/proc/self/cgroup", "/proc/self/mountinfo", ""});
  return levels_room(levels);
}
