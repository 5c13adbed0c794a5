// own_line.h: a variable of the walk's threads on a cache line of its own.
// A counter that one thread writes often (the budget's bytes ahead, the
// emitter's counts) took the line of variables every thread reads at every
// directory with it (the lanes' table, the open's limits): each write
// cost each reader a miss (bench/results/walk-pool.txt). OWN_LINE<T> is
// a T, aligned to a line and padded to its size, so nothing else shares it.
#ifndef SARN_OWN_LINE_H
#define SARN_OWN_LINE_H

#include <cstddef>

constexpr std::size_t SARN_CACHE_LINE = 64;

template <typename T>
struct alignas(SARN_CACHE_LINE) OWN_LINE : T {
  using T::T;
  using T::operator=;
};

#endif
