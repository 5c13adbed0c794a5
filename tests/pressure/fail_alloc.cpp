// fail_alloc.cpp: the allocation-failure hook of fail_alloc.h: __wrap_malloc,
// __wrap_calloc and __wrap_realloc for the linker's --wrap, and the
// replaceable operator new and delete. Each allocation adds one to the
// count; the one that reaches the armed number fails (and, when armed so,
// every one after it). Costs one atomic increment per allocation.
#include "fail_alloc.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void *__real_malloc(std::size_t n);
void *__real_calloc(std::size_t n, std::size_t size);
void *__real_realloc(void *p, std::size_t n);
}

namespace {

std::atomic<long> count{0};
std::atomic<long> target{0};          // 0: never fail
std::atomic<bool> from_then_on{false};
const char *report_file = nullptr;

bool fails() {
  const long n = count.fetch_add(1, std::memory_order_relaxed) + 1;
  const long t = target.load(std::memory_order_relaxed);
  return t > 0 && (n == t || (n > t && from_then_on.load(std::memory_order_relaxed)));
}

void report_count() {
  // No allocation here: the process may be out of memory.
  const int fd = open(report_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%ld\n", count.load());
  if (len > 0)
    (void)!write(fd, text, static_cast<std::size_t>(len));
  (void)close(fd);
}

}  // namespace

void fail_alloc_arm_from_environment() {
  const char *n = std::getenv("SARN_TEST_FAIL_ALLOC");
  if (n != nullptr) {
    char *end = nullptr;
    const long v = std::strtol(n, &end, 10);
    fail_alloc_arm(v, end != nullptr && *end == '+');
  }
  report_file = std::getenv("SARN_TEST_ALLOC_REPORT");
  if (report_file != nullptr)
    std::atexit(report_count);
}

void fail_alloc_arm(long n, bool then_on) {
  target.store(0);
  count.store(0);
  from_then_on.store(then_on);
  target.store(n > 0 ? n : 0);
}

long fail_alloc_count() { return count.load(); }

extern "C" {
void *__wrap_malloc(std::size_t n) { return fails() ? nullptr : __real_malloc(n); }
void *__wrap_calloc(std::size_t n, std::size_t size) { return fails() ? nullptr : __real_calloc(n, size); }
void *__wrap_realloc(void *p, std::size_t n) { return fails() ? nullptr : __real_realloc(p, n); }
}

// operator new takes its memory from the real malloc (a failure is counted
// once), and operator delete gives it back to free.
void *operator new(std::size_t n) {
  void *p = fails() ? nullptr : __real_malloc(n == 0 ? 1 : n);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}
void *operator new[](std::size_t n) { return ::operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  return fails() ? nullptr : __real_malloc(n == 0 ? 1 : n);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return ::operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
