// The vsync-query acceleration's decisions: the fallbacks (unconfigured,
// another call form, precise slicing, a foreign pointer layout), the event
// horizon (which sites may skip, the CD-ROM interrupt distance when the next
// event is too near, the window of distances charged) and the site lists.
// The next-event distances come from stand-in devices.
#include <gtest/gtest.h>

#include <string>

#include "core/cycles.h"
#include "core/precise_slice.h"
#include "core/vsync_query.h"
#include "core/wait_skip.h"
#include "core_fixture.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kFunc = 0x80030000u;
constexpr uint32_t kData = 0x80090100u;
constexpr uint32_t kSite = 0x80031000u, kExtraSite = 0x80031100u, kOtherSite = 0x80031200u;

uint32_t s_timer_irq = 0xFFFFFFFFu, s_cd_irq = 0xFFFFFFFFu;
int s_loading = 1;
uint32_t timer_irq(uint32_t) { return s_timer_irq; }
uint32_t cd_irq(uint32_t) { return s_cd_irq; }
int loading() { return s_loading; }

const PsxVsyncQueryDrive kDrive = {loading};

class VsyncQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    // The calls repeat from one site with stand-in devices the scheduler's
    // deadline does not know: a wait skip would add its own cycles.
    saved_skip_ = g_psx_wait_skip_enabled;
    g_psx_wait_skip_enabled = 0;
    psx_wait_reset();
    saved_ = *psx_cycles_devices();
    PsxClockDevices d = saved_;
    d.timers.cycles_to_irq = timer_irq;
    d.cdrom.cycles_to_irq = cd_irq;
    devices_ = d;
    psx_cycles_set_devices(&devices_);
    psx_vsync_query_set_drive(&kDrive);
    psx_write_word(0x1F801074u, 1u << PSX_IRQ_TIMER0);  // I_MASK: the timer alone
    psx_write_word(kData, 0x1F801814u);
    psx_write_word(kData + 4, 0x1F801110u);
    psx_write_word(kData + 8, 0x2222u);
    psx_write_word(kData + 12, 42u);
    psx_vsync_query_hle_configure(kFunc, kData + 12, kData, kData + 4, kData + 8);
    psx_vsync_query_hle_add_event_horizon_site(kSite);
    psx_vsync_query_hle_add_extra_event_horizon_site(kExtraSite);
    psx_vsync_query_hle_set_horizon_any(0);
    psx_vsync_query_hle_set_extra_horizon_enabled(1);
    s_loading = 1;
    s_cd_irq = 0xFFFFFFFFu;
  }
  void TearDown() override {
    psx_cycles_set_devices(&saved_);
    g_psx_wait_skip_enabled = saved_skip_;
    psx_vsync_query_set_drive(nullptr);
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  }
  // One query call from `ra`; the statistics after it.
  PsxVsyncQueryStats call(uint32_t ra, uint32_t a0 = 0xFFFFFFFFu, int* result = nullptr) {
    cpu_.gpr[PSX_R_A0] = a0;
    cpu_.gpr[PSX_R_RA] = ra;
    cpu_.gpr[PSX_R_SP] = 0x801FF000u;
    cpu_.cop0[PSX_COP0_SR] = 0;
    const int r = psx_vsync_query_hle_try(&cpu_, kFunc);
    if (result) *result = r;
    PsxVsyncQueryStats st{};
    psx_vsync_query_hle_get_stats(&st);
    return st;
  }
  CPUState cpu_{};
  PsxClockDevices saved_{}, devices_{};
  int32_t saved_skip_ = -1;
};

TEST_F(VsyncQuery, UnconfiguredEveryOfferIsDeclinedUncounted) {
  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  PsxVsyncQueryStats a{}, b{};
  psx_vsync_query_hle_get_stats(&a);
  cpu_.gpr[PSX_R_A0] = 0xFFFFFFFFu;
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc), 0);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, 0), 0);
  psx_vsync_query_hle_get_stats(&b);
  EXPECT_EQ(b.calls, a.calls);
}

TEST_F(VsyncQuery, EachFallbackIsCountedAndDeclines) {
  PsxVsyncQueryStats a{};
  psx_vsync_query_hle_get_stats(&a);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc + 4), 0);  // another target: not counted
  int r = -1;
  PsxVsyncQueryStats b = call(kOtherSite, 0, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(b.fallback_mode, a.fallback_mode + 1);
  psx_vsync_query_hle_set_enabled(0);
  b = call(kOtherSite, 0xFFFFFFFFu, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(b.fallback_mode, a.fallback_mode + 2);
  psx_vsync_query_hle_set_enabled(1);
  g_precise_mode = 1;
  b = call(kOtherSite, 0xFFFFFFFFu, &r);
  g_precise_mode = 0;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(b.fallback_diagnostic, a.fallback_diagnostic + 1);
  psx_write_word(kData, 0x1F801810u);
  b = call(kOtherSite, 0xFFFFFFFFu, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(b.fallback_layout, a.fallback_layout + 1);
  EXPECT_EQ(b.calls, a.calls + 4);
  EXPECT_EQ(b.handled, a.handled);
  psx_write_word(kData, 0x1F801814u);
  b = call(kOtherSite, 0xFFFFFFFFu, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(b.handled, a.handled + 1);
  EXPECT_EQ(cpu_.gpr[PSX_R_V0], 42u);
  EXPECT_EQ(cpu_.gpr[PSX_R_V1], 0x2222u);
  EXPECT_EQ(cpu_.gpr[PSX_R_SP], 0x801FF000u);
  EXPECT_EQ(cpu_.pc, kOtherSite);
  EXPECT_EQ(psx_read_word(0x801FF000u - 8u), kOtherSite);  // ra stored at sp + 24
}

TEST_F(VsyncQuery, TheEventHorizonChargesTheDistanceToTheNextEvent) {
  struct Case {
    const char* what;
    uint32_t ra, timer, cd;
    int loading, any, extra_on;
    uint64_t hits, cycles, extra_hits, extra_cycles;  // added by the call
  } cases[] = {
      {"listed site", kSite, 5000, 0xFFFFFFFFu, 1, 0, 1, 1, 5000, 0, 0},
      {"drive idle", kSite, 5000, 0xFFFFFFFFu, 0, 0, 1, 0, 0, 0, 0},
      {"unlisted site", kOtherSite, 5000, 0xFFFFFFFFu, 1, 0, 1, 0, 0, 0, 0},
      {"any site", kOtherSite, 5000, 0xFFFFFFFFu, 1, 1, 1, 1, 5000, 0, 0},
      {"extra site", kExtraSite, 7000, 0xFFFFFFFFu, 1, 0, 1, 0, 0, 1, 7000},
      {"extra list off", kExtraSite, 7000, 0xFFFFFFFFu, 1, 0, 0, 0, 0, 0, 0},
      {"next event 64 away: the drive's interrupt", kSite, 64, 3000, 1, 0, 1, 1, 3000, 0, 0},
      {"next event 64 away, drive interrupt 10", kSite, 64, 10, 1, 0, 1, 0, 0, 0, 0},
      {"65 is charged", kSite, 65, 0xFFFFFFFFu, 1, 0, 1, 1, 65, 0, 0},
      {"1,200,000 is charged", kSite, 1200000, 0xFFFFFFFFu, 1, 0, 1, 1, 1200000, 0, 0},
      {"2,000,000 is not", kSite, 2000000, 0xFFFFFFFFu, 1, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    s_timer_irq = c.timer;
    s_cd_irq = c.cd;
    s_loading = c.loading;
    psx_vsync_query_hle_set_horizon_any(c.any);
    psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_on);
    PsxVsyncQueryStats a{};
    psx_vsync_query_hle_get_stats(&a);
    psx_cyc_batch_flush();
    const uint64_t t0 = psx_get_cycle_count();
    int r = 0;
    const PsxVsyncQueryStats b = call(c.ra, 0xFFFFFFFFu, &r);
    psx_cyc_batch_flush();
    const uint64_t spent = psx_get_cycle_count() - t0;
    EXPECT_EQ(r, 1) << c.what;
    EXPECT_EQ(b.horizon_hits - a.horizon_hits, c.hits) << c.what;
    EXPECT_EQ(b.horizon_cycles - a.horizon_cycles, c.cycles) << c.what;
    EXPECT_EQ(b.extra_horizon_hits - a.extra_horizon_hits, c.extra_hits) << c.what;
    EXPECT_EQ(b.extra_horizon_cycles - a.extra_horizon_cycles, c.extra_cycles) << c.what;
    EXPECT_GE(spent, c.cycles + c.extra_cycles + 20u) << c.what;
    EXPECT_LT(spent, c.cycles + c.extra_cycles + 400u) << c.what;
  }
  uint64_t hits = 0, cycles = 0;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  EXPECT_GE(hits, 6u);
  psx_vsync_query_hle_horizon_totals(nullptr, nullptr);
}

TEST_F(VsyncQuery, SiteListsHoldFortyEightDistinctSites) {
  for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80040000u + 4u * (i % 50));
  psx_vsync_query_hle_add_event_horizon_site(0);
  PsxVsyncQueryStats st{};
  psx_vsync_query_hle_get_stats(&st);
  EXPECT_EQ(st.horizon_sites, 48u);  // kSite and 47 of the new ones; duplicates and 0 ignored
  s_timer_irq = 5000;
  const PsxVsyncQueryStats a = st;
  // The 49th distinct site was not taken.
  const PsxVsyncQueryStats b = call(0x80040000u + 4u * 47u);
  EXPECT_EQ(b.horizon_hits, a.horizon_hits);
  const PsxVsyncQueryStats c = call(0x80040000u + 4u * 46u);
  EXPECT_EQ(c.horizon_hits, a.horizon_hits + 1);
}

TEST_F(VsyncQuery, StatisticsJsonListsEveryMemberInOrder) {
  char buf[1024];
  const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
  const std::string j(buf, static_cast<size_t>(n));
  const char* keys[] = {"enabled",         "horizon_enabled",     "extra_horizon_enabled", "horizon_any",
                        "calls",           "handled",             "fallback_mode",         "fallback_diagnostic",
                        "fallback_layout", "horizon_sites",       "horizon_hits",          "horizon_cycles",
                        "extra_horizon_sites", "extra_horizon_hits", "extra_horizon_cycles"};
  size_t at = 0;
  for (const char* k : keys) {
    const size_t p = j.find(std::string("\"") + k + "\":", at);
    ASSERT_NE(p, std::string::npos) << k << " in " << j;
    at = p + 1;
  }
  EXPECT_EQ(j.front(), '"');
  EXPECT_NE(j.back(), '}');
  EXPECT_LT(psx_vsync_query_hle_stats_json(buf, 16), 16);
}

}  // namespace
