// Counts every operator new of the program, for checks that a hot path
// allocates nothing. The header replaces the global operator new and
// delete, so exactly one source file of a program includes it (a second
// one fails to link with duplicate definitions).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace alloccount {
inline std::atomic<uint64_t> g_news{0};
// Allocations through operator new (any form) since the program started.
inline uint64_t news() { return g_news.load(std::memory_order_relaxed); }
}  // namespace alloccount

// The replacements pair malloc with free; the compiler cannot see that,
// in them or wherever it inlines them into the including file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  alloccount::g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
