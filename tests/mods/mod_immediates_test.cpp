// Immediate-value sites: installation, selectors in and out of the
// activation window, the netplay rule, and the word the interpreter runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_fixture.h"
#include "mods/mod_immediates.h"
#include "psx_cpu.h"
#include "psx_mods.h"

namespace {

RodAreImmediateSite site(uint32_t address, uint32_t expected, uint32_t group, std::vector<uint16_t> values) {
  RodAreImmediateSite s{address, expected, group, static_cast<uint32_t>(values.size()), {}};
  for (size_t i = 0; i < values.size() && i < 16; ++i) s.values[i] = values[i];
  return s;
}

// addiu v0, zero, 5 and ori a0, a0, 0x10.
constexpr uint32_t kAddiu = 0x24020005u;
constexpr uint32_t kOri = 0x34840010u;

class Immediates : public ::testing::Test {
 protected:
  void TearDown() override {
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
  }
  static int select(uint32_t slot, uint32_t variant) {
    psx_mod_immediate_begin_activation();
    const int r = psx_mod_set_immediate_selector(slot, variant);
    psx_mod_immediate_end_activation();
    return r;
  }
};

TEST_F(Immediates, ChosenVariantReplacesOnlyTheLowHalfOfTheMatchingWord) {
  // Two sites at one address (given in KSEG0 and KSEG1) with different
  // expected words, and one whose slot chooses past its value count.
  const RodAreImmediateSite sites[] = {
      site(0xA0012340u, kOri, 2, {0x0100, 0x0200}),
      site(0x80012340u, kAddiu, 1, {0x0007, 0xFFFF, 0x1234}),
      site(0x80020000u, kAddiu, 3, {0x0009, 0x000A}),
  };
  ASSERT_EQ(psx_mod_immediate_set_sites(sites, 3), 3);
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  ASSERT_EQ(select(1, 2), 1);
  ASSERT_EQ(select(3, 3), 1);
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
  struct Case {
    uint32_t pc, word, want;
  } cases[] = {
      {0x80012340u, kAddiu, 0x2402FFFFu},  // variant 2 of slot 1
      {0x00012340u, kAddiu, 0x2402FFFFu},  // the physical address matches too
      {0x80012340u, kOri, kOri},           // slot 2 keeps the game's value
      {0x80012340u, 0x24020006u, 0x24020006u},  // overwritten code: unchanged
      {0x80012344u, kAddiu, kAddiu},            // no site there
      {0x80020000u, kAddiu, kAddiu},            // variant 3 of a 2-value site
  };
  for (const Case& c : cases)
    EXPECT_EQ(mod_immediate_patch_word(c.pc, c.word), c.want) << std::hex << c.pc << " " << c.word;
  ASSERT_EQ(select(2, 1), 1);
  EXPECT_EQ(mod_immediate_patch_word(0x80012340u, kOri), 0x34840100u);
  EXPECT_EQ(mod_immediate_patch_word(0x80012340u, kAddiu), 0x2402FFFFu);
}

TEST_F(Immediates, InvalidSitesAreDroppedAndTheRestSorted) {
  std::vector<RodAreImmediateSite> sites;
  for (uint32_t i = 0; i < 40; ++i) sites.push_back(site(0x80010000u + (39 - i) * 4, kAddiu, i % 64, {uint16_t(i)}));
  sites.push_back(site(0x80000000u, kAddiu, 64, {1}));  // slot out of range
  sites.push_back(site(0x80000004u, kAddiu, 0, {}));    // no value
  RodAreImmediateSite sixteen = site(0x80000008u, kAddiu, 0, std::vector<uint16_t>(15, 1));
  sixteen.value_count = 16;
  sites.push_back(sixteen);
  EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), static_cast<int32_t>(sites.size())), 40);
  EXPECT_EQ(psx_mod_immediate_site_count(), 40);
  EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), -1), 0);
  EXPECT_EQ(psx_mod_immediate_set_sites(nullptr, 3), 0);
  // Lookups find every site after the sort: site i at 0x80010000 + (39 - i) * 4.
  ASSERT_EQ(psx_mod_immediate_set_sites(sites.data(), 40), 40);
  psx_mod_immediate_begin_activation();
  for (uint32_t slot = 0; slot < 40; ++slot) ASSERT_EQ(psx_mod_set_immediate_selector(slot, 1), 1);
  psx_mod_immediate_end_activation();
  for (uint32_t i = 0; i < 40; ++i)
    EXPECT_EQ(mod_immediate_patch_word(0x80010000u + (39 - i) * 4, kAddiu), 0x24020000u | i) << i;
}

TEST_F(Immediates, AListPastTheLimitKeepsTheFirst4096) {
  std::vector<RodAreImmediateSite> sites;
  for (uint32_t i = 0; i < 4097; ++i) sites.push_back(site(0x80100000u + i * 4, kAddiu, 0, {0x0042}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), 4097), 4096);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: [[mod_immediate.sites]] lists 4097 sites; keeping the first 4096\n");
  ASSERT_EQ(select(0, 1), 1);
  EXPECT_EQ(mod_immediate_patch_word(0x80100000u + 4095 * 4, kAddiu), 0x24020042u);
  EXPECT_EQ(mod_immediate_patch_word(0x80100000u + 4096 * 4, kAddiu), kAddiu);
}

TEST_F(Immediates, SelectorsChangeOnlyInsideActivationAndWithinRange) {
  const RodAreImmediateSite s = site(0x80012340u, kAddiu, 5, {0x0007});
  ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 1), 0);  // window closed
  EXPECT_EQ(psx_mod_immediate_select(5), 0u);
  EXPECT_EQ(select(64, 1), 0);
  EXPECT_EQ(select(5, 16), 0);
  EXPECT_EQ(psx_mod_immediate_select(5), 0u);
  EXPECT_EQ(select(5, 15), 1);
  EXPECT_EQ(psx_mod_immediate_select(5), 15u);
  EXPECT_EQ(psx_mod_immediate_selector(5), 15u);
  EXPECT_EQ(psx_mod_immediate_select(64), 0u);
  EXPECT_EQ(psx_mod_immediate_selector(1000), 0u);
  // A new session clears the selectors; the sites stay.
  EXPECT_EQ(psx_mod_immediate_begin_session(0), 0);
  EXPECT_EQ(psx_mod_immediate_select(5), 0u);
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  EXPECT_EQ(psx_mod_immediate_site_count(), 1);
}

TEST_F(Immediates, WithoutSitesASelectorIsStoredButNothingGoesLive) {
  EXPECT_EQ(select(7, 2), 0);
  EXPECT_EQ(psx_mod_immediate_select(7), 2u);
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  // Sites installed later make the stored choice live.
  const RodAreImmediateSite s = site(0x80012340u, kAddiu, 7, {1, 2});
  ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
}

TEST_F(Immediates, ANetplaySessionRefusesAnyChosenVariant) {
  const RodAreImmediateSite s = site(0x80012340u, kAddiu, 0, {0x0007});
  ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
  EXPECT_EQ(psx_mod_immediate_begin_session(1), 1);
  EXPECT_EQ(select(0, 0), 1);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
  EXPECT_EQ(select(0, 1), 0);
  EXPECT_EQ(psx_mod_immediate_select(0), 0u);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  // An offline session starts valid again and accepts the variant.
  psx_mod_immediate_reset();
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
  EXPECT_EQ(select(0, 1), 1);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
}

}  // namespace

namespace {

// The interpreter runs the chosen immediate through the core's hook table.
class ImmediatesInInterpreter : public interptest::InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    static const PsxModHooks hooks = [] {
      PsxModHooks h{};
      h.immediate_patch = mod_immediate_patch_word;
      return h;
    }();
    psx_set_mod_hooks(&hooks);
  }
  void TearDown() override {
    psx_set_mod_hooks(nullptr);
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    InterpTest::TearDown();
  }
};

TEST_F(ImmediatesInInterpreter, TheExecutedWordCarriesTheChosenImmediate) {
  using namespace interptest;
  const uint32_t pc = 0x80030000u;
  const uint32_t addiu = I(interptest::kAddiu, 0, PSX_R_V0, 5);  // addiu v0, zero, 5
  put(pc, addiu);
  put(pc + 4, I(interptest::kAddiu, 0, PSX_R_V1, 5));  // the same word one site further: no site
  RodAreImmediateSite s{pc, addiu, 9, 2, {0x0040, 0xFFF0}};
  ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
  psx_mod_immediate_begin_activation();
  ASSERT_EQ(psx_mod_set_immediate_selector(9, 2), 1);
  psx_mod_immediate_end_activation();
  step(pc);
  step(pc + 4);
  EXPECT_EQ(cpu.gpr[PSX_R_V0], 0xFFFFFFF0u);  // the replacement, sign-extended as addiu does
  EXPECT_EQ(cpu.gpr[PSX_R_V1], 5u);
  EXPECT_EQ(ram_word(pc), addiu);  // memory keeps the game's word
}

// A loop run by the interpreter's run loop: a site on the loop's page
// patches every pass; sites live only on other pages leave the loop's
// words alone, and they run in the engine's fast blocks as with no site at
// all (a block is checked before it runs; the general path checks none).
TEST_F(ImmediatesInInterpreter, OnlyThePagesOfLiveSitesLeaveTheFastPath) {
  using namespace interptest;
  const uint32_t base = 0x80031000u, passes = 200;
  const uint32_t add5 = I(interptest::kAddiu, PSX_R_V1, PSX_R_V1, 5);  // addiu v1, v1, 5
  put_all(base, {add5, I(interptest::kAddiu, PSX_R_A0, PSX_R_A0, 0xFFFF), I(kBne, PSX_R_A0, 0, off(base + 8, base)),
                 kNop});
  struct Case {
    const char* name;
    int sites;         // 0 none live
    uint32_t address;  // of the site
    uint32_t want;     // v1 after the loop
    bool fast;         // the loop ran as fast blocks
  };
  const Case cases[] = {
      {"no site", 0, 0, 5 * passes, true},
      {"a site on the loop", 1, base, 7 * passes, false},
      {"a site on the next page only", 1, base + 0x1000u, 5 * passes, true},
      {"a site at the previous page's last word", 1, base - 4u, 5 * passes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RodAreImmediateSite s{c.address, add5, 3, 1, {7}};
    psx_mod_immediate_reset();
    ASSERT_EQ(psx_mod_immediate_set_sites(&s, c.sites), c.sites);
    psx_mod_immediate_begin_activation();
    psx_mod_set_immediate_selector(3, c.sites ? 1 : 0);
    psx_mod_immediate_end_activation();
    ASSERT_EQ(g_psx_mod_immediate_live, c.sites);
    cpu.gpr[PSX_R_V1] = 0;
    cpu.gpr[PSX_R_A0] = passes;
    PsxInterpRun run{};
    run.stop = base + 16;
    const uint64_t checks0 = g_interp_block_checks;
    ASSERT_EQ(interp_run(&cpu, base, &run), PSX_INTERP_END_HANDBACK);
    EXPECT_EQ(cpu.gpr[PSX_R_V1], c.want);
    const uint64_t checks = g_interp_block_checks - checks0;
    if (c.fast) EXPECT_GT(checks, 0u);
    else EXPECT_EQ(checks, 0u);
  }
}

}  // namespace
