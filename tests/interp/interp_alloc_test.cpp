// The interpreter's hot path allocates nothing: every operator new of this
// program is counted while the mixed benchmark loop runs through interp_run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../../bench/interp/mixed_loop.h"
#include "interp_fixture.h"
#include "psx_memory.h"

namespace {
std::atomic<uint64_t> g_news{0};
}

// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace interptest;

namespace {

TEST_F(InterpTest, MixedLoopAllocatesNothing) {
  const uint32_t stop = mixedloop::install(g_psx_ram, g_psx_ram_mask);
  PsxInterpRun run{};
  run.stop = stop;
  run.guard = 0xFFFFFFFFu;
  mixedloop::prepare(&cpu, 1);
  ASSERT_EQ(interp_run(&cpu, mixedloop::kCode, &run), PSX_INTERP_END_HANDBACK);
  const uint64_t before = g_news.load();
  mixedloop::prepare(&cpu, 20000);
  ASSERT_EQ(interp_run(&cpu, mixedloop::kCode, &run), PSX_INTERP_END_HANDBACK);
  const uint64_t news = g_news.load() - before;
  EXPECT_EQ(run.insns, 20000u * (mixedloop::kInsnsPerPass - 2u));
  EXPECT_EQ(cpu.gpr[25] & 0xFFFFu, 20001u & 0xFFFFu) << "every delay slot ran";
  EXPECT_EQ(news, 0u);
}

TEST_F(InterpTest, AllocationCounterWorks) {
  const uint64_t before = g_news.load();
  auto* p = new int(5);
  EXPECT_EQ(g_news.load() - before, 1u);
  delete p;
}

}  // namespace
