// The walk's threads in the test process itself (the command-line suite
// compares whole runs): several threads against one on a tree with
// messages and matches, while workers start more workers as their listings
// read from the disk (two seams stand for a cold cache: every listing reads
// a block, and takes a while), and the same again after the threads were
// ended and started anew. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sarn.h"
#include "temp_dir.h"
#include "walk_tree.h"

namespace {

using testsupport::TempDir;

WALKED walk(const std::string &top, int threads, int threads_io) {
  reset_options();
  recurse = 1;
  compile_patterns(SARN_ARGS{"[a-m].*", nullptr, "skip.*", "fdbcFlo", "dpne", 0});
  set_type_flags("fdbcFlo");
  walk_threads = threads;
  walk_threads_io = threads_io;
  WALKED w = walk_filespecs({top});
  discard_patterns();
  walk_threads = walk_threads_io = 1;
  return w;
}

std::atomic<long> blocks{0};
long every_listing_reads_a_block() { return blocks.fetch_add(1); }

std::mutex seen_lock;
std::set<std::thread::id> seen;  // the threads that opened a directory

void slow_disk(const char *) {
  {
    std::lock_guard<std::mutex> guard(seen_lock);
    seen.insert(std::this_thread::get_id());
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(WalkThreads, GrowingWorkersGiveTheOneThreadWalk) {
  TempDir t("sarn_threads_");
  t.dir("top");
  for (int i = 0; i < 60; ++i) {
    const std::string d = "top/" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
    t.dir(d);
    t.file(d + "/file" + std::to_string(i));
    t.dir(d + "/skip" + std::to_string(i));
    t.file(d + "/skip" + std::to_string(i) + "/never");
    t.symlink("nowhere", d + "/dangling");  // "can't stat", in its place
    t.mkdirs(d + "/inner/deeper");
    t.file(d + "/inner/deeper/leaf");
  }
  const WALKED one = walk(t.path("top"), 1, 1);
  ASSERT_GT(one.table.size(), 100u);
  ASSERT_NE(one.messages.find("can't stat"), std::string::npos);
  walk_before_open = slow_disk;
  long (*const saved)() = walk_blocks_read;
  walk_blocks_read = every_listing_reads_a_block;
  for (int round = 0; round < 2; ++round) {
    const WALKED many = walk(t.path("top"), 3, 12);
    EXPECT_EQ(many.table, one.table) << "round " << round;
    EXPECT_EQ(many.messages, one.messages) << "round " << round;
    // More threads listed than the three asked for: workers were added.
    std::lock_guard<std::mutex> guard(seen_lock);
    EXPECT_GT(seen.size(), 3u) << "round " << round;
    seen.clear();
  }
  walk_before_open = nullptr;
  walk_blocks_read = saved;
}

}  // namespace
