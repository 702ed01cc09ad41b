// The present thread's slots and queue without OpenGL: a present callback
// that records which slot it showed (and can be held at a gate, or end its
// thread as a crash would), and a dispose callback that counts results.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "gl/present_thread.h"

namespace {

std::mutex s_m;
std::vector<uint32_t> s_shown;
std::atomic<int> s_gate_closed{0}, s_at_gate{0}, s_die{0}, s_disposed{0}, s_ctx_fail{0};

int ctx(void*, int take) { return take && s_ctx_fail.load() ? 0 : 1; }

uint64_t present(void*, uint32_t slot, uint64_t payload) {
  if (s_die.load()) pthread_exit(nullptr);
  s_at_gate.store(1);
  while (s_gate_closed.load()) std::this_thread::yield();
  std::lock_guard<std::mutex> l(s_m);
  s_shown.push_back(slot);
  return payload + 1000;  // a result the renderer gets back with the slot
}

void dispose(void*, uint64_t) { s_disposed.fetch_add(1); }

class PresentThread : public testing::Test {
 protected:
  void SetUp() override {
    s_shown.clear();
    s_gate_closed = 0, s_at_gate = 0, s_die = 0, s_disposed = 0, s_ctx_fail = 0;
  }
  void TearDown() override {
    s_gate_closed = 0;
    pt_stop();
  }
  bool start(int slots) {
    PresentThreadConfig c{slots, ctx, present, dispose, nullptr};
    return pt_start(&c) == 1;
  }
  std::vector<uint32_t> shown() {
    std::lock_guard<std::mutex> l(s_m);
    return s_shown;
  }
};

TEST_F(PresentThread, RefusesBadConfigurations) {
  for (int slots : {1, 5}) {
    PresentThreadConfig c{slots, ctx, present, dispose, nullptr};
    EXPECT_EQ(pt_start(&c), 0) << slots;
  }
  PresentThreadConfig c{2, ctx, nullptr, dispose, nullptr};
  EXPECT_EQ(pt_start(&c), 0);
  s_ctx_fail = 1;
  EXPECT_FALSE(start(2)) << "a context that cannot be made current ends the start";
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
}

// Two slots alternate; with the present thread held at the gate, the third
// submit has no free slot and waits (counted once) until it is let go.
TEST_F(PresentThread, TwoSlotsAlternateAndAThirdSubmitWaits) {
  ASSERT_TRUE(start(2));
  EXPECT_EQ(pt_current(), 0);
  s_gate_closed = 1;
  uint64_t result = 0;
  EXPECT_EQ(pt_submit(1, &result, nullptr), 1);  // slot 0 queued, slot 1 free
  std::thread opener([] {
    for (;;) {
      PresentThreadStats st{};
      pt_get_stats(&st);
      if (st.submit_waits >= 1) break;
      std::this_thread::yield();
    }
    s_gate_closed = 0;
  });
  uint64_t wait_ns = 0;
  EXPECT_EQ(pt_submit(2, &result, &wait_ns), 0) << "slot 0 again, after its present";
  opener.join();
  EXPECT_EQ(result, 1001u) << "slot 0's present result comes back with it";
  EXPECT_GT(wait_ns, 0u);
  pt_drain();  // slot 1 shown: the next submit finds it free
  EXPECT_EQ(pt_submit(3, &result, nullptr), 1);
  pt_drain();
  EXPECT_EQ(shown(), (std::vector<uint32_t>{0, 1, 0}));
  PresentThreadStats st{};
  pt_get_stats(&st);
  EXPECT_EQ(st.submits, 3u);
  EXPECT_EQ(st.presents, 3u);
  EXPECT_EQ(st.submit_waits, 1u);
  EXPECT_EQ(st.slots, 2);
}

TEST_F(PresentThread, StopPresentsWhatIsQueuedAndDisposesResults) {
  ASSERT_TRUE(start(4));
  s_gate_closed = 1;
  for (uint64_t i = 0; i < 3; ++i) EXPECT_GE(pt_submit(i + 1, nullptr, nullptr), 0);
  while (!s_at_gate.load()) std::this_thread::yield();
  s_gate_closed = 0;
  EXPECT_EQ(pt_stop(), 1);
  EXPECT_EQ(shown().size(), 3u) << "nothing queued is dropped";
  EXPECT_EQ(s_disposed.load(), 3) << "every result still held is disposed";
  EXPECT_EQ(pt_stop(), 0);
}

// The present thread dies while the renderer waits for a slot: the submit
// returns -1 instead of hanging, and so does every later one.
TEST_F(PresentThread, AKilledPresentThreadNeverHangsTheRenderer) {
  ASSERT_TRUE(start(2));
  s_die = 1;
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  EXPECT_EQ(pt_submit(2, nullptr, nullptr), -1);
  EXPECT_EQ(pt_lost(), 1);
  EXPECT_EQ(pt_submit(3, nullptr, nullptr), -1);
  pt_drain();
}

}  // namespace
