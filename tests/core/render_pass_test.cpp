// The render-pass parts of the bus: the device-read gate with its abort,
// the store routing, the VRAM policy and journal, and pair freshness.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "core/latency.h"
#include "core/mod_memory.h"
#include "core/render_pass.h"

namespace {

// Drives the render-pass core through its plain functions and the process-wide state behind them.
// A test opens a pass by setting the active flag itself, then checks each verdict, either as a
// return value or as a jump back to a setjmp point it armed. Because flag, armed point, CPU
// pointer and counters outlive a test, the session is reset before each one and the pass is closed
// and disarmed afterwards. The journal and store context, by contrast, are owned by the test that
// uses them.
class RenderPassCore : public ::testing::Test {
 protected:
  void SetUp() override { render_pass_core_reset_session(); }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    // An armed point refers to a jmp_buf in the test's own stack frame, so it must not survive
    // that frame.
    render_pass_abort_disarm();
    render_pass_set_cpu(nullptr);
  }
};

TEST_F(RenderPassCore, OutsideAPassEveryReadIsAllowed) {
  for (uint32_t a : {0x1F801800u, 0x1F801044u, 0x1F801C00u, 0x1F801820u}) EXPECT_EQ(render_pass_mmio_read_allowed(a, 4), 1);
  RenderPassStats st;
  render_pass_get_stats(&st);
  EXPECT_EQ(st.device_reads, 0u);
  EXPECT_EQ(render_pass_device_read_fault(), 0);
}

TEST_F(RenderPassCore, ADeviceReadInsideAnArmedPassAbortsIt) {
  g_psx_render_pass_active = 1;
  // These two reads come before arming, so a refusal would show as a returned 0 instead of a jump.
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801814u, 4), 1) << "GPU status stays readable";
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801070u, 4), 1);
  CPUState cpu{};
  cpu.pc = 0x80012345u;
  jmp_buf point;
  volatile int jumped = 0;
  if (setjmp(point) == 0) {
    render_pass_abort_arm(&point, &cpu);
    render_pass_mmio_read_allowed(0x1F801C00u, 2);
    ADD_FAILURE() << "the read returned";
  } else {
    jumped = 1;
  }
  EXPECT_EQ(jumped, 1);
  EXPECT_EQ(render_pass_abort_armed(), 0) << "the jump disarms";
  RenderPassStats st;
  render_pass_get_stats(&st);
  EXPECT_EQ(st.device_reads, 1u);
  EXPECT_EQ(st.last_device_read, 0x1F801C00u);
  EXPECT_EQ(st.last_device_read_width, 2u);
  ASSERT_NE(st.last_failure.reason, nullptr);
  EXPECT_STREQ(st.last_failure.reason, "device_read");
  EXPECT_EQ(render_pass_device_read_fault(), 1);
  // Unarmed, the read is refused and yields 0 to the bus.
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 0);
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801044u, 4), 0);
  const char* text = nullptr;
  uint32_t a = 0;
  int w = 0;
  // Index 1 is the CD-ROM read, the middle one of the three refusals above.
  ASSERT_EQ(render_pass_refused_read(1, &a, &w, &text), 1);
  EXPECT_EQ(a, 0x1F801800u);
  EXPECT_STREQ(text, "CD-ROM drive");
}

TEST_F(RenderPassCore, AnAbortWaitsWhileAHolderKeepsTheFrame) {
  g_psx_render_pass_active = 1;
  jmp_buf point;
  // Volatile because it changes between setjmp and the jump back; an ordinary local would have an
  // indeterminate value afterwards.
  volatile int stage = 0;
  if (setjmp(point) == 0) {
    render_pass_abort_arm(&point, nullptr);
    {
      // A jump out of this scope would skip the holder's destructor, so the refusal is only marked
      // pending until the depth is back to 0.
      RenderPassNoAbort hold;
      EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801820u, 4), 0) << "refused, not jumped";
      stage = 1;
      EXPECT_EQ(render_pass_abort_pending(), 1);
      render_pass_abort_poll();  // still held: nothing
      stage = 2;
    }
    EXPECT_EQ(render_pass_no_abort_depth(), 0);
    // This call does not return: control reappears at setjmp with a nonzero value, the block is
    // skipped and stage stays 2.
    render_pass_abort_poll();
    stage = 3;
  }
  EXPECT_EQ(stage, 2) << "the pending abort is taken at the first safe point after the holder";
}

TEST_F(RenderPassCore, StoresAreRoutedByAddress) {
  std::vector<uint8_t> ram(2 * 1024 * 1024), pad(1024);
  struct Io {
    uint32_t phys = 0, value = 0;
    int width = 0, n = 0;
  };
  // Static so that the captureless lambda below can reach it as a plain function pointer; the
  // assignment after it clears what an earlier run in the same process left.
  static Io io;
  io = Io{};
  PsxRenderPassStoreContext ctx = {ram.data(), static_cast<uint32_t>(ram.size()), pad.data(), 1024, 0,
                                   [](uint32_t p, uint32_t v, int w) { io = Io{p, v, w, io.n + 1}; }};
  // A result of -1 means the store was not dropped; any other result is the drop category.
  EXPECT_EQ(render_pass_store_to(&ctx, 0x80000010u, 0xAB, 1), -1);
  EXPECT_EQ(ram[0x10], 0xAB);
  EXPECT_EQ(render_pass_store_to(&ctx, 0x00200011u, 0xCD, 1), -1) << "a mirror of RAM";
  EXPECT_EQ(ram[0x11], 0xCD);
  // Little-endian bytes 44 33 22 11 start at offset 0x3FE of 1024, so only the first two fit.
  EXPECT_EQ(render_pass_store_to(&ctx, 0x1F8003FEu, 0x11223344u, 4), -1);
  EXPECT_EQ(pad[0x3FE], 0x44);
  EXPECT_EQ(pad[0x3FF], 0x33) << "bytes past the scratchpad are not written";
  // The address alone does not always decide: at 0x1F801814 the value 0x10000007 is forwarded
  // while 0x05000000 is dropped. DMA registers are split too, with 0x1F8010A8 and 0x1F8010F4
  // forwarded but 0x1F801090 and 0x1F8010F8 dropped.
  struct Case {
    uint32_t addr, value;
    int width, want;
  } cases[] = {
      {0xFFFE0130u, 0, 4, RENDER_PASS_DROP_OTHER}, {0x1F801810u, 0, 2, RENDER_PASS_DROP_GPU},
      {0x1F801814u, 0x10000007u, 4, -1},           {0x1F801814u, 0x05000000u, 4, RENDER_PASS_DROP_GPU},
      {0x1F801104u, 0, 2, RENDER_PASS_DROP_TIMER}, {0x1F801090u, 0, 4, RENDER_PASS_DROP_DMA},
      {0x1F8010A8u, 0x01000201u, 4, -1},           {0x1F801C80u, 0, 2, RENDER_PASS_DROP_SPU},
      {0x1F801801u, 0, 1, RENDER_PASS_DROP_CD},    {0x1F801048u, 0, 2, RENDER_PASS_DROP_OTHER},
      {0x1F801074u, 0, 4, -1},                     {0x1F8010F4u, 0, 4, -1},
      {0x1F8010F8u, 0, 4, RENDER_PASS_DROP_DMA},   {0x1F000000u, 0, 4, RENDER_PASS_DROP_OTHER},
  };
  for (const Case& c : cases) {
    const int before = io.n;
    EXPECT_EQ(render_pass_store_to(&ctx, c.addr, c.value, c.width), c.want) << std::hex << c.addr;
    EXPECT_EQ(io.n - before, c.want < 0 ? 1 : 0) << std::hex << c.addr;
  }
  EXPECT_EQ(io.phys, 0x1F8010F4u) << "the last forwarded store reached the register";
  ctx.cache_isolated = 1;
  // Still -1: a store lost to cache isolation is not reported as a render-pass drop.
  EXPECT_EQ(render_pass_store_to(&ctx, 0x80000020u, 0x77, 1), -1);
  EXPECT_EQ(ram[0x20], 0) << "swallowed while the cache is isolated";
}

TEST_F(RenderPassCore, TheVramPolicyClipsJournalsAndRefuses) {
  RenderPassJournal j{};
  int x = 5, y = 5, w = 0, h = 4;
  // An empty rectangle touches nothing, so it passes with 0. The other verdicts are 1, save the
  // returned rectangle first, and 2, refuse.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 100, 100, 1024, 512, 1, &x, &y, &w, &h), 0);
  // Columns -10 to 9 lose their negative half, which leaves x = 0 and w = 10 inside the 100 by 100
  // area.
  x = -10, y = 10, w = 20, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 100, 100, 1024, 512, 1, &x, &y, &w, &h), 0) << "inside once clipped";
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, 10);
  x = 200, y = 10, w = 20, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 100, 100, 1024, 512, 0, &x, &y, &w, &h), 2) << "no journal";
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 100, 100, 1024, 512, 1, &x, &y, &w, &h), 1);
  std::vector<uint16_t> vram(1024 * 512, 7);
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 0);
  // Columns 205 to 209 and rows 11 to 12 lie within the saved 200 to 219 by 10 to 13, so no second
  // entry is needed.
  int x2 = 205, y2 = 11, w2 = 5, h2 = 2;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 100, 100, 1024, 512, 1, &x2, &y2, &w2, &h2), 0) << "already saved";
  // Only the count is forced; entries 1 to 62 stay zero-sized and cover nothing. With one of 64
  // entries left, the rectangle grows to all of VRAM so that later draws are covered as well.
  j.count = 63;
  x = 500, y = 300, w = 8, h = 8;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 100, 100, 1024, 512, 1, &x, &y, &w, &h), 1);
  EXPECT_EQ(x | y, 0);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 512) << "the last entry saves the whole of VRAM";
  j.count = 64;
  x = 500, y = 300, w = 8, h = 8;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 100, 100, 1024, 512, 1, &x, &y, &w, &h), 2);
  // Back to the one entry that really owns pixels before freeing.
  j.count = 1;
  render_pass_journal_free(&j);
}

TEST_F(RenderPassCore, TheJournalRollsBackToThePrePassPixels) {
  std::vector<uint16_t> vram(1024 * 512);
  // Values vary with position, so pixels restored to the wrong place would show up.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  const std::vector<uint16_t> before = vram;
  RenderPassJournal j{};
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 10, 10, 20, 20), 0);
  std::fill(vram.begin(), vram.end(), 0x1111);
  // The result is the index of the new entry, and -1 when the rectangle is refused.
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 20, 20, 20, 20), 1) << "overlaps the first";
  std::fill(vram.begin() + 1024 * 15, vram.begin() + 1024 * 40, 0x2222);
  // Entries must be undone newest first. The second one saved 0x1111 in the overlap, columns and
  // rows 20 to 29; restoring it last would overwrite the original pixels the first entry puts
  // back.
  render_pass_journal_rollback(&j, vram.data(), 1024);
  EXPECT_EQ(j.count, 0);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) ASSERT_EQ(vram[y * 1024 + x], before[y * 1024 + x]) << x << "," << y;
  EXPECT_EQ(vram[35 * 1024 + 35], 0x1111) << "the second entry's own saved pixels";
  // Refused rectangles: negative corners, empty sizes; rows past VRAM are
  // clipped rather than read.
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, -1, 0, 4, 4), -1);
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, -1, 4, 4), -1);
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 0, 4), -1);
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 1000, 500, 100, 100), 0);
  // 1024 - 1000 leaves 24 columns and 512 - 500 leaves 12 rows.
  EXPECT_EQ(j.w[0], 24);
  EXPECT_EQ(j.h[0], 12);
  render_pass_journal_free(&j);
  EXPECT_EQ(j.pixels[0], nullptr);
}

TEST_F(RenderPassCore, APairStaysFreshFor24Frames) {
  const uint32_t f = 564480;
  // The limit is inclusive: an age of exactly 24 * 564480 = 13547520 is fresh, one more is stale.
  // A current time before the pair's own, 99 against 100, is stale too and must not wrap into a
  // huge unsigned age.
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 100 + 24ull * f, f), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 101 + 24ull * f, f), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 99, f), 0);
}

TEST_F(RenderPassCore, StatisticsCarryTheMemoryModulesDroppedStores) {
  g_render_pass_dropped_writes[RENDER_PASS_DROP_GPU] = 3;
  RenderPassStats st;
  render_pass_get_stats(&st);
  EXPECT_EQ(st.dropped[RENDER_PASS_DROP_GPU], 3u);
  // A null destination has to be tolerated.
  render_pass_get_stats(nullptr);
  render_pass_core_reset_session();
  render_pass_get_stats(&st);
  EXPECT_EQ(st.dropped[RENDER_PASS_DROP_GPU], 0u);
}

}  // namespace
