// cgroup_mem.h: the memory a process may still use under its memory cgroup
// (cgroup_mem.cpp), for the thread plan (walk_plan.cpp).
#ifndef SARN_CGROUP_MEM_H
#define SARN_CGROUP_MEM_H

constexpr long CGROUP_MEM_UNLIMITED = -1;

// Where the reader looks: the process's cgroup file (/proc/self/cgroup),
// its mount table (/proc/self/mountinfo), and a prefix put before every
// mount point found there ("" for the process's own; a test's fixture
// directory laid out as a cgroup file system).
struct CGROUP_MEM_FILES {
  const char *self_cgroup;
  const char *mountinfo;
  const char *root;
};

// The bytes the process may still use: the least, over its memory cgroup
// and every ancestor up to the mount's root that has a limit, of the limit
// less what is charged and cannot be reclaimed at once (the charge less the
// inactive file cache). cgroup v2: memory.max, memory.current; v1:
// memory.limit_in_bytes, memory.usage_in_bytes. CGROUP_MEM_UNLIMITED
// without a limit or where nothing can be read.
long cgroup_mem_room(const CGROUP_MEM_FILES &files);

// cgroup_mem_room of this process.
long cgroup_mem_room();

#endif
