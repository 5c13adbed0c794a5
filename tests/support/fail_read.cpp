// fail_read.cpp: the hook of fail_read.h and the two wrapped calls.
//
// One directory is armed at a time. A call is on it when its descriptor
// resolves (/proc/thread-self/fd) to the armed path; a listing is told by
// its thread and descriptor (getdents64) or its stream (readdir) and starts
// anew when it is read from its start (position 0), so a number used again
// later is a new listing. getdents64 reads the system's records and keeps those up to the
// limit (listing_fault.h); readdir counts the names it hands out. Either
// fails with the armed errno once the limit was delivered. Calls on other
// directories cost one readlink while armed, and nothing otherwise. Each
// real function is a weak reference, null in a program that does not wrap
// it (it then never calls its wrapper).
#include "fail_read.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "listing_fault.h"

extern "C" ssize_t __real_getdents64(int fd, void *buf, size_t n) __attribute__((weak));
extern "C" struct dirent *__real_readdir(DIR *dir) __attribute__((weak));

namespace testsupport {

namespace {

std::atomic<bool> armed{false};
std::mutex lock;                 // held through a call on the armed directory
std::string target;              // the armed directory's real path
int limit = 0, failure = 0, failures = 0;
std::map<std::uintptr_t, int> delivered;  // names delivered by each listing of it

// Whether descriptor `fd` is a listing of the armed directory; the lock is
// held (through `guard`) when it is.
bool on_target(int fd, std::unique_lock<std::mutex> &guard) {
  if (!armed.load())
    return false;
  // (The calling thread's own descriptor table: a walk's worker may have
  // one of its own.)
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path);
  guard = std::unique_lock<std::mutex>(lock);
  return n >= 0 && armed.load() && std::string(path, static_cast<std::size_t>(n)) == target;
}

// The count of names the listing `key` has delivered, from 0 at its start.
int &count_of(std::uintptr_t key, bool at_start) {
  int &count = delivered[key];
  if (at_start)
    count = 0;
  return count;
}

bool fails(int count) {
  if (count < limit)
    return false;
  ++failures;
  errno = failure;
  return true;
}

}  // namespace

void fail_read_arm(const std::string &dir, int names, int error) {
  char real[PATH_MAX];
  std::lock_guard<std::mutex> guard(lock);
  target = realpath(dir.c_str(), real) != nullptr ? real : dir;
  limit = names;
  failure = error;
  failures = 0;
  delivered.clear();
  armed.store(true);
}

void fail_read_disarm() { armed.store(false); }

int fail_read_failures() {
  std::lock_guard<std::mutex> guard(lock);
  return failures;
}

}  // namespace testsupport

using namespace testsupport;

extern "C" ssize_t __wrap_getdents64(int fd, void *buf, size_t n) {
  std::unique_lock<std::mutex> guard;
  if (!on_target(fd, guard))
    return __real_getdents64(fd, buf, n);
  const auto key = static_cast<std::uintptr_t>(gettid()) << 32 | static_cast<std::uint32_t>(fd);
  int &count = count_of(key, lseek(fd, 0, SEEK_CUR) == 0);
  if (fails(count))
    return -1;
  const ssize_t got = __real_getdents64(fd, buf, n);
  if (got <= 0)
    return got;
  const auto *records = static_cast<const char *>(buf);
  return static_cast<ssize_t>(keep_records(records, static_cast<std::size_t>(got), limit, &count));
}

extern "C" struct dirent *__wrap_readdir(DIR *dir) {
  std::unique_lock<std::mutex> guard;
  if (!on_target(dirfd(dir), guard))
    return __real_readdir(dir);
  int &count = count_of(reinterpret_cast<std::uintptr_t>(dir), telldir(dir) == 0);
  struct dirent *entry = __real_readdir(dir);
  if (entry != nullptr && is_dot_or_dot_dot(entry->d_name))
    return entry;
  if (fails(count))
    return nullptr;
  if (entry != nullptr)
    ++count;
  return entry;
}
