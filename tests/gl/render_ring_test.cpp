// The render ring without OpenGL: a consumer thread replaying records into
// a test executor, a context callback that notes which thread holds the
// "context". The executor checks what it receives against what the producer
// wrote (an independent sequence of its own), so order, loss and padding
// faults show as wrong payloads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "gl/render_ring.h"

namespace {

constexpr int16_t kOpData = 1;
constexpr int16_t kOpGate = 2;  // the executor waits until the test opens the gate
constexpr int16_t kOpDie = 3;   // the executor ends its thread, as a crash would

struct Fixture {
  std::atomic<uint64_t> executed{0};
  std::atomic<uint64_t> next_value{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<int> gate_open{0};
  std::atomic<int> at_gate{0};
  std::mutex m;
  std::vector<std::pair<int, bool>> context_calls;  // (take, on the render thread)
};

Fixture* f = nullptr;

void exec(void*, const RenderRingRecord* rec, const void* payload) {
  if (rec->opcode == kOpGate) {
    f->at_gate.store(1);
    while (!f->gate_open.load()) std::this_thread::yield();
    f->executed.fetch_add(1);
    return;
  }
  if (rec->opcode == kOpDie) pthread_exit(nullptr);
  if (rec->opcode != kOpData) {
    f->errors.fetch_add(1);
    return;
  }
  // Payload: the value, then (payload - 8) bytes of value & 0xFF.
  uint64_t v = 0;
  std::memcpy(&v, payload, 8);
  if (v != f->next_value.load()) f->errors.fetch_add(1);
  const uint8_t* b = static_cast<const uint8_t*>(payload);
  for (uint32_t i = 8; i < rec->payload; ++i)
    if (b[i] != static_cast<uint8_t>(v)) {
      f->errors.fetch_add(1);
      break;
    }
  if (rec->total != ((rec->payload + 31u) & ~15u)) f->errors.fetch_add(1);
  f->next_value.store(v + 1);
  f->executed.fetch_add(1);
}

void ctx(void*, int take) {
  std::lock_guard<std::mutex> lock(f->m);
  f->context_calls.emplace_back(take, rt_on_render_thread() != 0);
}

class RenderRing : public testing::Test {
 protected:
  void SetUp() override { f = &fx_; }
  void TearDown() override {
    rt_stop();
    f = nullptr;
  }
  bool start(uint64_t bytes = 1u << 20, int frames = 2) {
    RenderThreadConfig c{};
    c.ring_bytes = bytes;
    c.frames_ahead = frames;
    c.execute = exec;
    c.context = ctx;
    return rt_start(&c) == 1;
  }
  // Writes one data record of the given payload size carrying value.
  bool put(uint64_t value, uint32_t bytes) {
    auto* p = static_cast<uint8_t*>(rt_cmd_begin(kOpData, 0, bytes));
    if (!p) return false;
    std::memcpy(p, &value, 8);
    std::memset(p + 8, static_cast<int>(value & 0xFF), bytes - 8);
    rt_cmd_commit();
    return true;
  }
  std::vector<std::pair<int, bool>> calls() {
    std::lock_guard<std::mutex> lock(fx_.m);
    return fx_.context_calls;
  }
  Fixture fx_;
};

TEST_F(RenderRing, RefusesBadConfigurations) {
  RenderThreadConfig c{};
  c.execute = exec;
  c.context = ctx;
  for (uint64_t bytes : {0ull, (1ull << 20) - 16, (1ull << 20) + 16, 3ull << 20}) {
    c.ring_bytes = bytes;
    EXPECT_EQ(rt_start(&c), 0) << bytes;
  }
  c.ring_bytes = 1u << 20;
  c.execute = nullptr;
  EXPECT_EQ(rt_start(&c), 0);
  EXPECT_EQ(rt_start(nullptr), 0);
  EXPECT_EQ(rt_running(), 0);
  EXPECT_EQ(rt_cmd_begin(kOpData, 0, 16), nullptr);
}

// Many records of sizes that do not divide the ring, so records meet its end
// at every offset: each arrives once, in order, with its bytes intact, and
// the padding is never executed.
TEST_F(RenderRing, KeepsOrderAndLosesNothingAcrossWrapsAndAFullRing) {
  ASSERT_TRUE(start());
  const uint32_t sizes[] = {8, 24, 40, 1000, 4088, 65528, 200000, 9, 17};
  uint64_t n = 0;
  for (int round = 0; round < 300; ++round)
    for (uint32_t s : sizes) ASSERT_TRUE(put(n++, s));
  rt_drain();
  EXPECT_EQ(fx_.executed.load(), n);
  EXPECT_EQ(fx_.errors.load(), 0u);
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.records, n);
  EXPECT_LE(st.peak_fill, 1u << 20);
  // 300 rounds of about 270 KB through a 1 MiB ring: the producer waited.
  EXPECT_GT(st.ring_full_waits, 0u);
}

TEST_F(RenderRing, LargestPayloadIsHalfTheRingLessTheHeader) {
  ASSERT_TRUE(start(32u << 20));
  EXPECT_EQ(rt_cmd_begin(kOpData, 0, 16777201), nullptr);
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.oversize, 1u);
  ASSERT_TRUE(put(0, 16777200));
  ASSERT_TRUE(put(1, 16777200));  // needs the first one replayed, and a padding record
  rt_drain();
  EXPECT_EQ(fx_.executed.load(), 2u);
  EXPECT_EQ(fx_.errors.load(), 0u);
  EXPECT_EQ(rt_cmd_begin(0, 0, 16), nullptr) << "opcode 0 is refused";
  ASSERT_NE(rt_cmd_begin(kOpData, 0, 16), nullptr);
  EXPECT_EQ(rt_cmd_begin(kOpData, 0, 16), nullptr) << "one record open at a time";
}

// With a limit of one frame, the producer never leaves a frame end with
// more than one frame outstanding; a blocked consumer makes it wait.
TEST_F(RenderRing, FrameEndsKeepTheProducerWithinTheLimit) {
  ASSERT_TRUE(start(1u << 20, 1));
  ASSERT_NE(rt_cmd_begin(kOpGate, 0, 0), nullptr);
  rt_cmd_commit();
  std::thread opener([&] {
    // Opens the gate once the producer has started waiting.
    for (;;) {
      RenderThreadStats st{};
      rt_get_stats(&st);
      if (st.frame_waits >= 1) break;
      std::this_thread::yield();
    }
    fx_.gate_open.store(1);
  });
  uint64_t v = 0;
  for (int frame = 0; frame < 50; ++frame) {
    ASSERT_TRUE(put(v++, 64));
    rt_frame_end();
    RenderThreadStats st{};
    rt_get_stats(&st);
    ASSERT_LE(st.frames_produced - st.frames_consumed, 1u) << frame;
    EXPECT_EQ(rt_frames_ahead(), 0);
  }
  opener.join();
  rt_drain();
  EXPECT_EQ(fx_.errors.load(), 0u);
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_GE(st.frame_waits, 1u);
  EXPECT_EQ(st.frames_produced, 50u);
}

TEST_F(RenderRing, ATakeDrainsParksAndMovesTheContext) {
  ASSERT_TRUE(start());
  for (uint64_t i = 0; i < 100; ++i) ASSERT_TRUE(put(i, 32));
  rt_acquire("first");
  EXPECT_EQ(fx_.executed.load(), 100u) << "a take waits for every earlier record";
  EXPECT_EQ(rt_held(), 1);
  auto c = calls();
  ASSERT_GE(c.size(), 4u);
  // Start: the caller gives the context up, the render thread takes it;
  // the take: the render thread gives it up, the caller takes it.
  EXPECT_EQ(c[0], std::make_pair(0, false));
  EXPECT_EQ(c[1], std::make_pair(1, true));
  EXPECT_EQ(c[c.size() - 2], std::make_pair(0, true));
  EXPECT_EQ(c.back(), std::make_pair(1, false));
  // Held: frame ends count both sides, nothing goes through the ring.
  rt_frame_end();
  rt_frame_end();
  EXPECT_EQ(rt_frames_ahead(), 0);
  rt_acquire("again");  // nothing while held
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.acquires, 1u);
  EXPECT_EQ(st.frames_produced, 2u);
  EXPECT_EQ(st.frames_consumed, 2u);
  rt_release();
  rt_release();  // nothing when not held
  rt_get_stats(&st);
  EXPECT_EQ(st.releases, 1u);
  EXPECT_EQ(rt_held(), 0);
  ASSERT_TRUE(put(100, 32));
  rt_drain();
  EXPECT_EQ(fx_.executed.load(), 101u);
  EXPECT_EQ(fx_.errors.load(), 0u);
}

TEST_F(RenderRing, TheTakeHistoryIsNewestFirst) {
  ASSERT_TRUE(start());
  static const char* const kReasons[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"};
  for (int i = 0; i < 100; ++i) {
    rt_acquire(i == 99 ? nullptr : kReasons[i % 10]);
    rt_release();
  }
  RenderThreadAcquireEvent ev[64];
  ASSERT_EQ(rt_acquire_events(ev, 16), 16);
  EXPECT_STREQ(ev[0].reason, "?");
  for (int i = 1; i < 16; ++i) EXPECT_STREQ(ev[i].reason, kReasons[(99 - i) % 10]) << i;
  EXPECT_EQ(rt_acquire_events(ev, 100), 64);
}

TEST_F(RenderRing, StopDrainsAndGivesTheContextBack) {
  ASSERT_TRUE(start());
  for (uint64_t i = 0; i < 5000; ++i) ASSERT_TRUE(put(i, 24));
  rt_stop();
  EXPECT_EQ(fx_.executed.load(), 5000u);
  EXPECT_EQ(rt_running(), 0);
  const auto c = calls();
  EXPECT_EQ(c.back(), std::make_pair(1, false));
  EXPECT_EQ(c[c.size() - 2], std::make_pair(0, true));
}

TEST_F(RenderRing, StopWhileHeldLeavesTheContextWithTheCaller) {
  ASSERT_TRUE(start());
  rt_acquire("hold");
  const size_t before = calls().size();
  rt_stop();
  EXPECT_EQ(calls().size(), before) << "no context call: the caller already has it";
}

// The render thread dies while the producer waits for room: the wait ends,
// the ring refuses records from then on, the context comes back to the
// caller, and every later call returns at once.
TEST_F(RenderRing, AKilledRenderThreadNeverHangsTheProducer) {
  ASSERT_TRUE(start());
  ASSERT_NE(rt_cmd_begin(kOpGate, 0, 0), nullptr);
  rt_cmd_commit();
  ASSERT_NE(rt_cmd_begin(kOpDie, 0, 0), nullptr);
  rt_cmd_commit();
  rt_kick();
  std::thread opener([&] {
    for (;;) {
      RenderThreadStats st{};
      rt_get_stats(&st);
      if (st.ring_full_waits >= 1) break;
      std::this_thread::yield();
    }
    fx_.gate_open.store(1);
  });
  // Fill the ring: the gate holds the consumer, so a put ends up waiting
  // for room, and the thread's death ends that wait.
  uint64_t v = 0;
  bool refused = false;
  for (int i = 0; i < 64 && !refused; ++i) refused = !put(v++, 60000);
  opener.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(rt_peer_lost(), 1);
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(rt_cmd_begin(kOpData, 0, 16), nullptr);
  rt_drain();
  rt_frame_end();
  rt_acquire("after");
  rt_release();
  EXPECT_EQ(rt_held(), 1) << "without its thread the caller keeps the renderer";
  const auto c = calls();
  EXPECT_EQ(c.back(), std::make_pair(1, false)) << "the context came back to the caller";
  rt_stop();
  EXPECT_EQ(rt_running(), 0);
}

// The same when the producer waits in a drain.
TEST_F(RenderRing, AKilledRenderThreadEndsADrain) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(put(0, 32));
  ASSERT_NE(rt_cmd_begin(kOpDie, 0, 0), nullptr);
  rt_cmd_commit();
  ASSERT_TRUE(put(1, 32));
  rt_drain();
  EXPECT_EQ(rt_peer_lost(), 1);
  EXPECT_EQ(fx_.executed.load(), 1u);
  rt_acquire("after");
  EXPECT_EQ(rt_held(), 1);
}

}  // namespace
