// The room under the memory cgroup's limit (src/sarn/cgroup_mem.cpp), read
// from fixture trees: a temporary directory laid out as the cgroup file
// systems, with a /proc/self/cgroup and a mount table of its own (the
// plan's use of the room is walk_plan_test.cpp's memory table).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgroup_mem.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

constexpr long MiB = 1L << 20;

// A mount table line for a cgroup hierarchy at `point` whose own root is `root`.
std::string v1_mount(const std::string &point, const std::string &root = "/") {
  return "40 36 0:36 " + root + " " + point + " rw,relatime - cgroup cgroup rw,memory\n";
}
std::string v2_mount(const std::string &point, const std::string &root = "/") {
  return "46 36 0:42 " + root + " " + point + " rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
}
const std::string other_mounts =
    "25 1 259:1 / / rw,relatime - ext4 /dev/vda rw\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";

// One fixture: the two /proc files and the cgroup directories' files.
struct Fixture {
  TempDir t{"cgroup-"};
  Fixture(const std::string &self_cgroup, const std::string &mountinfo) {
    t.file("self_cgroup", self_cgroup);
    t.file("mountinfo", mountinfo);
  }
  // Writes `files` ({name, content}) into the cgroup directory `dir`.
  void group(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &files) const {
    t.mkdirs("fs" + dir);
    for (const auto &[name, content] : files)
      t.file("fs" + dir + "/" + name, content);
  }
  long room() const {
    const std::string cg = t / "self_cgroup", mi = t / "mountinfo", root = t / "fs";
    return cgroup_mem_room({cg.c_str(), mi.c_str(), root.c_str()});
  }
};

std::string bytes(long n) { return std::to_string(n) + "\n"; }

TEST(CgroupMem, Version2) {
  // The process in /app/worker; memory.max at two levels, the tighter one
  // above; the root has no memory.max at all.
  Fixture f("0::/app/worker\n", other_mounts + v2_mount("/sys/fs/cgroup"));
  f.group("/sys/fs/cgroup", {{"memory.current", bytes(900 * MiB)}});
  f.group("/sys/fs/cgroup/app", {{"memory.max", bytes(64 * MiB)}, {"memory.current", bytes(40 * MiB)},
                                 {"memory.stat", "anon 30000000\nfile 10000000\ninactive_file 4194304\n"}});
  f.group("/sys/fs/cgroup/app/worker", {{"memory.max", "max\n"}, {"memory.current", bytes(10 * MiB)}});
  // 64 MiB less the 40 charged, of which the 4 MiB of inactive cache is usable.
  EXPECT_EQ(f.room(), 28 * MiB);
  // The nearest limit tighter than the one above it: that one counts.
  f.group("/sys/fs/cgroup/app/worker", {{"memory.max", bytes(16 * MiB)}});
  EXPECT_EQ(f.room(), 6 * MiB);
  // A charge above the limit (it can be, briefly): no room, not a negative one.
  f.group("/sys/fs/cgroup/app/worker", {{"memory.current", bytes(20 * MiB)}});
  EXPECT_EQ(f.room(), 0);
}

TEST(CgroupMem, Version1) {
  // The memory controller in its own hierarchy, with others beside it; the
  // "no limit" of the v1 files is near 2^63 and counts as none.
  const std::string self = "12:pids:/x\n5:cpu,cpuacct:/x\n4:memory:/box/job\n0::/\n";
  Fixture f(self, other_mounts + v1_mount("/sys/fs/cgroup/memory") + v2_mount("/sys/fs/cgroup/unified"));
  f.group("/sys/fs/cgroup/memory", {{"memory.limit_in_bytes", "9223372036854771712\n"},
                                    {"memory.usage_in_bytes", bytes(600 * MiB)}});
  f.group("/sys/fs/cgroup/memory/box", {{"memory.limit_in_bytes", "9223372036854771712\n"},
                                        {"memory.usage_in_bytes", bytes(9 * MiB)}});
  f.group("/sys/fs/cgroup/memory/box/job",
          {{"memory.limit_in_bytes", bytes(8 * MiB)},
           {"memory.usage_in_bytes", bytes(3 * MiB)},
           // The local inactive_file is the job's own; the total one, with its
           // children's, goes with usage_in_bytes, which counts them too.
           {"memory.stat", "cache 2097152\ninactive_file 1\ntotal_inactive_file 1048576\n"}});
  EXPECT_EQ(f.room(), 6 * MiB);
  // An ancestor's tighter limit counts too.
  f.group("/sys/fs/cgroup/memory/box", {{"memory.limit_in_bytes", bytes(11 * MiB)}});
  EXPECT_EQ(f.room(), 2 * MiB);
}

// In a container the mount shows only its part of the hierarchy: the mount's
// root is taken off the process's path (v1 without a cgroup namespace), and
// a mount point holding a space is written \040 in the table.
TEST(CgroupMem, ContainerMounts) {
  Fixture f("4:memory:/docker/abc\n", v1_mount("/sys/fs/cgroup/mem\\040ory", "/docker/abc"));
  f.group("/sys/fs/cgroup/mem ory", {{"memory.limit_in_bytes", bytes(32 * MiB)}, {"memory.usage_in_bytes", bytes(2 * MiB)}});
  EXPECT_EQ(f.room(), 30 * MiB);
  // A mount of another part of the hierarchy does not hold the process's cgroup.
  Fixture other("4:memory:/elsewhere\n", v1_mount("/sys/fs/cgroup/memory", "/docker/abc"));
  other.group("/sys/fs/cgroup/memory", {{"memory.limit_in_bytes", bytes(32 * MiB)}, {"memory.usage_in_bytes", bytes(2 * MiB)}});
  EXPECT_EQ(other.room(), CGROUP_MEM_UNLIMITED);
}

TEST(CgroupMem, NoLimitOrNothingToRead) {
  {
    // cgroup v2 everywhere "max": no limit.
    Fixture f("0::/a\n", v2_mount("/sys/fs/cgroup"));
    f.group("/sys/fs/cgroup/a", {{"memory.max", "max\n"}, {"memory.current", bytes(MiB)}});
    EXPECT_EQ(f.room(), CGROUP_MEM_UNLIMITED);
  }
  {
    // No cgroup file, no mount table: nothing known, no limit.
    TempDir t("cgroup-");
    const std::string none = t / "none", root = t.path();
    EXPECT_EQ(cgroup_mem_room({none.c_str(), none.c_str(), root.c_str()}), CGROUP_MEM_UNLIMITED);
  }
  {
    // The limit's file is not readable (a directory in its place) or holds
    // no number: no limit known.
    Fixture f("0::/a\n", v2_mount("/sys/fs/cgroup"));
    f.group("/sys/fs/cgroup/a", {{"memory.current", bytes(MiB)}});
    f.t.mkdirs("fs/sys/fs/cgroup/a/memory.max");
    EXPECT_EQ(f.room(), CGROUP_MEM_UNLIMITED);
    Fixture g("0::/a\n", v2_mount("/sys/fs/cgroup"));
    g.group("/sys/fs/cgroup/a", {{"memory.max", "\n"}, {"memory.current", bytes(MiB)}});
    EXPECT_EQ(g.room(), CGROUP_MEM_UNLIMITED);
  }
  {
    // A limit whose charge cannot be read counts whole.
    Fixture f("0::/a\n", v2_mount("/sys/fs/cgroup"));
    f.group("/sys/fs/cgroup/a", {{"memory.max", bytes(12 * MiB)}});
    EXPECT_EQ(f.room(), 12 * MiB);
  }
  {
    // Without a mount table the hierarchies are looked for where systems
    // mount them (here under the fixture's root).
    TempDir t("cgroup-");
    t.file("self_cgroup", "4:memory:/j\n");
    t.mkdirs("fs/sys/fs/cgroup/memory/j");
    t.file("fs/sys/fs/cgroup/memory/j/memory.limit_in_bytes", bytes(5 * MiB));
    t.file("fs/sys/fs/cgroup/memory/j/memory.usage_in_bytes", bytes(MiB));
    const std::string cg = t / "self_cgroup", mi = t / "no-mountinfo", root = t / "fs";
    EXPECT_EQ(cgroup_mem_room({cg.c_str(), mi.c_str(), root.c_str()}), 4 * MiB);
  }
}

}  // namespace
