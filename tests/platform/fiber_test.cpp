/*
 * Exercises cooperative fibers on one thread: the thread is first converted to a fiber, then
 * creates others and switches to them. Data passes through a plain struct handed over as the
 * argument, with no locking, since only one fiber runs at a time. Each test destroys its fibers
 * and the converted thread's own, leaving the thread unconverted for the next test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/fiber.h"

namespace {

struct PingPong {
  PlatFiber* main = nullptr;
  PlatFiber* worker = nullptr;
  int to_worker = 0;
  int to_main = 0;
  int rounds = 0;
};

void worker_fn(void* arg) {
  auto* pp = static_cast<PingPong*>(arg);
  for (int i = 0; i < pp->rounds; ++i) {
    // Touch the fiber's own stack so the sanitizer sees it in use.
    unsigned char scratch[256];
    std::memset(scratch, i & 0xFF, sizeof scratch);
    // scratch[17] equals i & 0xFF as long as the stack is intact, so the two cancel and leave
    // twice to_worker. For i = 300 that is 600 + 44 - 44 = 600; a damaged stack would change the
    // sum.
    pp->to_main = pp->to_worker * 2 + scratch[17] - (i & 0xFF);
    plat_fiber_switch(pp->main);
  }
}

}  // namespace

TEST(PlatFiber, PingPongPassesValuesBothWaysTenThousandTimes) {
  PingPong pp;
  pp.rounds = 10000;
  pp.main = plat_fiber_convert_thread();
  ASSERT_NE(pp.main, nullptr);
  EXPECT_EQ(plat_fiber_convert_thread(), pp.main);
  pp.worker = plat_fiber_create(64 * 1024, worker_fn, &pp);
  ASSERT_NE(pp.worker, nullptr);
  for (int i = 0; i < pp.rounds; ++i) {
    pp.to_worker = i;
    ASSERT_EQ(plat_fiber_switch(pp.worker), 1);
    ASSERT_EQ(plat_fiber_current(), pp.main);
    ASSERT_EQ(pp.to_main, i * 2) << "round " << i;
  }
  // After the last round the worker is still suspended inside its final switch, before the loop
  // test that ends it.
  EXPECT_EQ(plat_fiber_finished(pp.worker), 0);
  // The last switch lets the function return; control comes back here.
  ASSERT_EQ(plat_fiber_switch(pp.worker), 1);
  EXPECT_EQ(plat_fiber_finished(pp.worker), 1);
  EXPECT_EQ(plat_fiber_switch(pp.worker), 0);
  EXPECT_EQ(plat_fiber_destroy(pp.worker), 1);
  EXPECT_EQ(plat_fiber_destroy(pp.main), 1);
  EXPECT_EQ(plat_fiber_current(), nullptr);
}

TEST(PlatFiber, RefusesWhatCannotWork) {
  // Holds only while the thread is unconverted, so an earlier test in the same process must have
  // destroyed its main fiber.
  EXPECT_EQ(plat_fiber_current(), nullptr);
  EXPECT_EQ(plat_fiber_create(0, worker_fn, nullptr), nullptr);
  EXPECT_EQ(plat_fiber_create(4096, nullptr, nullptr), nullptr);
  PlatFiber* f = plat_fiber_create(4096, [](void*) {}, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_fiber_switch(f), 0);  // the thread is not a fiber yet
  PlatFiber* self = plat_fiber_convert_thread();
  EXPECT_EQ(plat_fiber_switch(self), 0);
  EXPECT_EQ(plat_fiber_switch(nullptr), 0);
  EXPECT_EQ(plat_fiber_switch(f), 1);  // runs to its end at once
  EXPECT_EQ(plat_fiber_finished(f), 1);
  EXPECT_EQ(plat_fiber_destroy(f), 1);
  EXPECT_EQ(plat_fiber_destroy(self), 1);
}

namespace {

struct Chain {
  PlatFiber* main;
  PlatFiber* a;
  PlatFiber* b;
  std::string trace;
};

}  // namespace

TEST(PlatFiber, FibersSwitchAmongThemselvesAndReturnToTheirResumer) {
  Chain c{};
  c.main = plat_fiber_convert_thread();
  // b's function reads c->a only when it runs, so a may be created after it.
  c.b = plat_fiber_create(32 * 1024,
                          [](void* p) {
                            auto* c = static_cast<Chain*>(p);
                            c->trace += "b";
                            plat_fiber_switch(c->a);
                            c->trace += "B";
                          },
                          &c);
  c.a = plat_fiber_create(32 * 1024,
                          [](void* p) {
                            auto* c = static_cast<Chain*>(p);
                            c->trace += "a";
                            plat_fiber_switch(c->b);
                            c->trace += "A";
                            plat_fiber_switch(c->main);
                          },
                          &c);
  // main enters a, which adds "a" and enters b; b adds "b" and goes back to a, which adds "A" and
  // returns to main. b is left suspended just before its "B".
  plat_fiber_switch(c.a);
  EXPECT_EQ(c.trace, "abA");
  // b was last resumed by main now; when it ends it comes back here.
  plat_fiber_switch(c.b);
  EXPECT_EQ(c.trace, "abAB");
  EXPECT_EQ(plat_fiber_finished(c.b), 1);
  // a never finished: it is still suspended in its switch to main, and destroying it in that state
  // succeeds.
  EXPECT_EQ(plat_fiber_destroy(c.a), 1);
  EXPECT_EQ(plat_fiber_destroy(c.b), 1);
  EXPECT_EQ(plat_fiber_destroy(c.main), 1);
}
