// The overlay floor's hooks as dirty-RAM dispatch uses them, with a small
// hook table standing in for the overlay loader: an overlay entry that a
// shard function runs, and one the shard cannot take, each leave one record
// in the register fingerprint log (native 1 at once, native 0 when the
// interpreted run ends, with the registers the guest code left); with the
// log off, or for a target that is no overlay entry, nothing is logged.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core_fixture.h"
#include "psx_core_seams.h"

namespace {

constexpr uint32_t kEntry = 0x800A0000u;  // above the overlay floor: addiu v0, a0, 5; jr ra; nop
constexpr uint32_t kRet = 0x80050008u;    // a clean page: the interpreted run stops there

struct Record {
  uint32_t target;
  uint32_t in_a0, in_v0, out_v0;
  int native;
};

int g_fp_on = 1;
int g_shard_runs = 0;
std::vector<Record> g_log;

int fp_enabled() { return g_fp_on; }
void fp_log(uint32_t target, const uint32_t* in, const CPUState* cpu, int native) {
  g_log.push_back({target, in[4], in[2], cpu->gpr[2], native});
}
int is_candidate(uint32_t phys) { return phys == (kEntry & 0x1FFFFFFFu) ? 1 : 0; }
// The "shard function": v0 = a0 + 5, as the guest words compute.
int dispatch(CPUState* cpu, uint32_t target) {
  if (!g_shard_runs || target != kEntry) return 0;
  cpu->gpr[2] = cpu->gpr[4] + 5;
  cpu->pc = cpu->gpr[31];
  return 1;
}

const PsxOverlayHooks kHooks = {nullptr, nullptr, nullptr, dispatch, is_candidate, nullptr, nullptr,
                                nullptr, nullptr, nullptr, fp_enabled, fp_log, nullptr, nullptr, nullptr};

class OverlayHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    g_overlay_region_floor = 0x98000u;
    const uint32_t words[] = {0x24820005u, 0x03E00008u, 0x00000000u};
    for (uint32_t i = 0; i < 3; ++i) psx_write_word(kEntry + 4 * i, words[i]);
    psx_set_overlay_hooks(&kHooks);
    g_log.clear();
    g_fp_on = 1;
    g_shard_runs = 0;
    cpu_.cop0[PSX_COP0_SR] = 0;
  }
  void TearDown() override { psx_set_overlay_hooks(nullptr); }
  void call(uint32_t target, uint32_t a0) {
    cpu_.gpr[4] = a0;
    cpu_.gpr[2] = 0xDEAD;
    cpu_.gpr[31] = kRet;
    ASSERT_EQ(dirty_ram_dispatch(&cpu_, target, 0), 1);
  }
  CPUState cpu_{};
};

TEST_F(OverlayHooks, AnOverlayEntryIsLoggedOnceEitherWayItRuns) {
  g_shard_runs = 1;
  call(kEntry, 10);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].native, 1);
  EXPECT_EQ(g_log[0].target, kEntry);
  EXPECT_EQ(g_log[0].in_a0, 10u);
  EXPECT_EQ(g_log[0].in_v0, 0xDEADu);  // the registers the call began with
  EXPECT_EQ(g_log[0].out_v0, 15u);

  g_shard_runs = 0;  // the shard cannot take it: the interpreter runs the words
  call(kEntry, 20);
  EXPECT_EQ(cpu_.gpr[2], 25u);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[1].native, 0);
  EXPECT_EQ(g_log[1].in_a0, 20u);
  EXPECT_EQ(g_log[1].in_v0, 0xDEADu);
  EXPECT_EQ(g_log[1].out_v0, 25u);  // logged at the end of the interpreted run
}

TEST_F(OverlayHooks, NothingIsLoggedWithTheLogOffOrForOtherCode) {
  g_fp_on = 0;
  call(kEntry, 1);
  g_shard_runs = 1;
  call(kEntry, 2);
  EXPECT_EQ(cpu_.gpr[2], 7u);
  g_fp_on = 1;
  const uint32_t other = kEntry + 0x1000u;  // RAM code, but no overlay entry
  const uint32_t words[] = {0x24820003u, 0x03E00008u, 0x00000000u};
  for (uint32_t i = 0; i < 3; ++i) psx_write_word(other + 4 * i, words[i]);
  call(other, 1);
  EXPECT_EQ(cpu_.gpr[2], 4u);
  EXPECT_TRUE(g_log.empty());
}

}  // namespace

namespace {
int call_native_never(CPUState*, uint32_t) { return 0; }
int known_at_entry(uint32_t target) { return target == kEntry ? 1 : 0; }
}  // namespace

// The query a caller may trust to have no effect: a table that could run a
// call natively but cannot say where answers "it may" for every target.
TEST(OverlayCallKnown, ATableThatCannotSayMayRunAnyTarget) {
  struct Case {
    bool table, call_native, call_known;
    uint32_t target;
    int want;
  };
  const Case cases[] = {
      {false, false, false, kEntry, 0},     {true, false, true, kEntry, 0},
      {true, true, false, kEntry, 1},       {true, true, false, kEntry + 4, 1},
      {true, true, true, kEntry, 1},        {true, true, true, kEntry + 4, 0},
  };
  for (const Case& c : cases) {
    PsxOverlayHooks hooks{};
    if (c.call_native) hooks.call_native = call_native_never;
    if (c.call_known) hooks.call_known = known_at_entry;
    psx_set_overlay_hooks(c.table ? &hooks : nullptr);
    EXPECT_EQ(psx_overlay_call_known(c.target), c.want)
        << c.table << c.call_native << c.call_known << " 0x" << std::hex << c.target;
  }
  psx_set_overlay_hooks(nullptr);
}
