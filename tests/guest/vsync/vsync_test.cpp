// The frame-counter query with the vsync-query acceleration configured:
// translated, the query form (a0 = -1) is performed by the host routine and
// every other form, or a pointer layout the routine does not know, runs the
// guest code; interpreted, nothing is accelerated. The guest results are the
// same either way and equal the hand-worked values. The routine's time for
// one call equals the interpreter's time for the same guest path (the
// interpreter, with the cache model on, is the reference).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "core/cycles.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/vsync_query.h"
#include "guest_core.h"
#include "psx_core_seams.h"

namespace {

constexpr uint32_t kData = 0x80090100u;
constexpr uint32_t kStack = 0x801FFF00u;

std::map<std::string, uint32_t> symbols() {
  std::ifstream sf(GUEST_SYMBOLS);
  std::map<std::string, uint32_t> sym;
  std::string a, s, n;
  while (sf >> a >> s >> n) sym[n] = uint32_t(std::stoul(a, nullptr, 16));
  return sym;
}

class GuestVsync : public ::testing::Test {
 protected:
  void SetUp() override {
    sym_ = symbols();
    ASSERT_TRUE(sym_.count("vsync_query") && sym_.count("vq_call"));
    site_ = sym_.at("vq_call") + 20u;  // after jal and its delay slot
    func_ = sym_.at("vsync_query");
    ASSERT_EQ(func_ & 15u, 0u);
    core_boot(&cpu_);
    psx_vsync_query_hle_configure(func_, kData + 12, kData, kData + 4, kData + 8);
    psx_vsync_query_hle_add_event_horizon_site(site_);
  }
  std::map<std::string, uint32_t> sym_;
  uint32_t func_ = 0, site_ = 0;
  CPUState cpu_{};
};

TEST_F(GuestVsync, AcceleratedCallsGiveTheGuestCodesResults) {
  PsxVsyncQueryStats before{};
  psx_vsync_query_hle_get_stats(&before);
  GuestRun r = core_run_exe(&cpu_, GUEST_EXE, kStack, 6);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.results[0], 77u);      // the frame counter
  EXPECT_EQ(r.results[1], 0x1234u);  // v1: the cached timer value
  EXPECT_EQ(r.results[2], 82u);      // another form: 77 + 5
  EXPECT_EQ(r.results[3], 135u);     // 3 * (0 + 1 + ... + 9), v1 right every time
  EXPECT_EQ(r.results[4], 99u);      // the guest code under a foreign layout
  EXPECT_EQ(r.results[5], func_);
  PsxVsyncQueryStats st{};
  psx_vsync_query_hle_get_stats(&st);
  if (dirty_ram_force_interp()) {
    EXPECT_EQ(st.calls, before.calls);  // never offered
    return;
  }
  EXPECT_EQ(st.calls - before.calls, 13u);
  EXPECT_EQ(st.handled - before.handled, 11u);
  EXPECT_EQ(st.fallback_mode - before.fallback_mode, 1u);
  EXPECT_EQ(st.fallback_layout - before.fallback_layout, 1u);
  EXPECT_EQ(st.horizon_hits, 0u);  // the drive is not loading
}

// One call by the routine and one by the interpreter from the same machine
// state: the same cycles, registers, load state, stack words and cache tags.
TEST_F(GuestVsync, TheRoutineTakesTheTimeOfTheGuestPath) {
  GuestRun r = core_run_exe(&cpu_, GUEST_EXE, kStack, 6);
  ASSERT_TRUE(r.ok) << r.error;
  const uint32_t ret = site_;
  CPUState start = cpu_;
  start.gpr[PSX_R_A0] = 0xFFFFFFFFu;
  start.gpr[PSX_R_RA] = ret;
  start.gpr[PSX_R_SP] = kStack - 0x100u;
  start.gpr[PSX_R_S0] = 0x5050u;
  start.gpr[PSX_R_S1] = 0x5151u;
  start.cop0[PSX_COP0_SR] = 0;  // nothing deliverable at the safe points
  start.pc = 0;
  psx_write_word(kData + 12, 31u);
  uint32_t tags[PSX_ICACHE_WORDS];
  psx_icache_reset();
  std::memcpy(tags, g_psx_icache_tv, sizeof tags);

  for (int round = 0; round < 2; ++round) {  // a cold cache, then a warm one
    if (round == 1) {
      psx_icache_reset();
      for (uint32_t off = 0; off < 0x148; off += 4) psx_icache_fetch(&cpu_, func_ + off);
      std::memcpy(tags, g_psx_icache_tv, sizeof tags);
    }
    CPUState hle = start;
    psx_cyc_batch_flush();
    uint64_t t0 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_enter(&hle, func_, kData + 12, kData, kData + 4, kData + 8), 1);
    psx_cyc_batch_flush();
    const uint64_t hle_cycles = psx_get_cycle_count() - t0;
    uint32_t hle_stack[3];
    for (int i = 0; i < 3; ++i) hle_stack[i] = psx_read_word(start.gpr[PSX_R_SP] - 16u + 4u * i);
    uint32_t hle_tags[PSX_ICACHE_WORDS];
    std::memcpy(hle_tags, g_psx_icache_tv, sizeof hle_tags);

    for (int i = 0; i < 3; ++i) psx_write_word(start.gpr[PSX_R_SP] - 16u + 4u * i, 0);
    std::memcpy(g_psx_icache_tv, tags, sizeof tags);
    CPUState in = start;
    const int forced = dirty_ram_force_interp();
    dirty_ram_set_force_interp(1);  // the reference path is the modelled one
    PsxInterpRun run{};
    run.stop = ret;
    psx_cyc_batch_flush();
    t0 = psx_get_cycle_count();
    EXPECT_EQ(interp_run(&in, func_, &run), PSX_INTERP_END_HANDBACK);
    psx_cyc_batch_flush();
    const uint64_t interp_cycles = psx_get_cycle_count() - t0;
    dirty_ram_set_force_interp(forced);

    EXPECT_EQ(hle_cycles, interp_cycles) << "round " << round;
    EXPECT_GT(hle_cycles, 30u);
    EXPECT_EQ(hle.pc, ret);
    EXPECT_EQ(in.pc, ret);
    EXPECT_EQ(hle.gpr[PSX_R_V0], 31u);
    EXPECT_EQ(hle.gpr[PSX_R_V1], 0x1234u);
    for (uint32_t reg : {PSX_R_V0, PSX_R_V1, PSX_R_S0, PSX_R_S1, PSX_R_SP, PSX_R_RA})
      EXPECT_EQ(hle.gpr[reg], in.gpr[reg]) << "register " << reg;
    EXPECT_EQ(std::memcmp(hle.load_credit, in.load_credit, sizeof hle.load_credit), 0);
    EXPECT_EQ(hle.load_credit_reg, in.load_credit_reg);
    EXPECT_EQ(hle.load_last_reg, in.load_last_reg);
    EXPECT_EQ(hle.load_pending_reg, in.load_pending_reg);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(hle_stack[i], psx_read_word(start.gpr[PSX_R_SP] - 16u + 4u * i)) << "stack word " << i;
    EXPECT_EQ(std::memcmp(hle_tags, g_psx_icache_tv, sizeof hle_tags), 0);
  }
}

}  // namespace
