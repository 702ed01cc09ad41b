/*
 * Checks how runtime settings become the globals that steer guest timing: the cycle scale, its
 * gates and idle skipping. Settings pass from a RuntimeConfig through psx_timing_apply_config,
 * where environment variables take precedence, and psx_core_timing_boot adds the override hook and
 * the instruction cache reset. The results live in process-wide state, so the fixture clears the
 * environment before each test and restores plain settings afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_fixture.h"
#include "psx_dispatch.h"
#include "core/icache.h"
#include "core/idle_skip.h"
#include "core/overrides.h"
#include "core/memory.h"
#include "core/timing_config.h"

namespace {

uint32_t read_zero(uint32_t, uint32_t) { return 0; }

class TimingConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"PSX_GUEST_CYCLE_SCALE", "PSX_GCS_BATCH", "PSX_IDLE_SKIP", "PSX_IDLE_SKIP_EXT"})
      unsetenv(v);
  }
  void TearDown() override {
    // The variables must be cleared before the plain settings are applied, since they would
    // override them.
    SetUp();
    TavrunV4::RuntimeConfig plain;
    psx_timing_apply_config(plain, nullptr);
    g_idle_skip_enabled = 0;
    g_psx_track_last_store = 0;
  }
};

TEST_F(TimingConfig, KeysConfigureScaleGatesAndIdleSkip) {
  TavrunV4::RuntimeConfig rc;
  rc.guest_cycle_scale = 3;
  rc.guest_cycle_scale_batch = true;
  rc.idle_skip = true;
  rc.idle_skip_store_counters = true;
  rc.idle_skip_store_counter_sites = {0x80010000u};
  EXPECT_EQ(psx_timing_apply_config(rc, read_zero), 0);
  EXPECT_EQ(psx_guest_cycle_scale_config(), 3u);
  EXPECT_EQ(psx_guest_cycle_scale(), 3u);
  EXPECT_EQ(g_psx_gcs_batch, 1);
  EXPECT_EQ(g_idle_skip_enabled, 1);
  EXPECT_EQ(g_idle_skip_ext, 1);

  // The gate wants 0 and read_zero supplies 0, so it can open, but only when the vertical blank
  // samples it.
  rc.guest_cycle_scale_gate.push_back({0x80000100u, 4, 0xFFFFFFFFu, 0});
  psx_timing_apply_config(rc, read_zero);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // closed until a vertical blank
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 3u);

  // The memory gate still matches, so the scale of 1 shows that both gates must be open.
  rc.guest_cycle_scale_gated = true;
  psx_timing_apply_config(rc, read_zero);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // the mod gate is closed
}

TEST_F(TimingConfig, EnvironmentOverridesKeys) {
  // 200 is clamped to 64, while zero, negative and non-numeric text is ignored, leaving the 2 from
  // the settings.
  struct Case {
    const char* scale;
    uint32_t expect;
  } cases[] = {{"5", 5}, {"200", 64}, {"0", 2}, {"-3", 2}, {"x", 2}};
  for (const auto& c : cases) {
    setenv("PSX_GUEST_CYCLE_SCALE", c.scale, 1);
    setenv("PSX_IDLE_SKIP", "0", 1);
    setenv("PSX_GCS_BATCH", "1", 1);
    TavrunV4::RuntimeConfig rc;
    rc.guest_cycle_scale = 2;
    rc.idle_skip = true;
    psx_timing_apply_config(rc, nullptr);
    EXPECT_EQ(psx_guest_cycle_scale_config(), c.expect) << c.scale;
    EXPECT_EQ(g_idle_skip_enabled, 0);
    EXPECT_EQ(g_psx_gcs_batch, 1);
  }
}

int spin_override(CPUState*) { return 0; }

// Boot of the core's timing: the settings take effect, the overrides armed
// before it get their hook and the instruction cache starts empty.
TEST_F(TimingConfig, CoreTimingBootAppliesInstallsAndResets) {
  // Overrides stay registered between tests, so the count is compared with its earlier value.
  const int before = func_override_count();
  g_psx_func_override_hook = nullptr;
  ASSERT_GE(func_override_add("boot_spin", 0x80012340u, spin_override, 0), 0);
  EXPECT_EQ(g_psx_func_override_hook, nullptr);  // adding does not install
  // Filling the tags with another value first proves that the 1s seen later come from the boot's
  // reset.
  for (auto& t : g_psx_icache_tv) t = 0x80010000u;
  TavrunV4::RuntimeConfig rc;
  rc.guest_cycle_scale = 4;
  rc.idle_skip = true;
  EXPECT_EQ(psx_core_timing_boot(rc, read_zero), 0);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  EXPECT_EQ(g_idle_skip_enabled, 1);
  EXPECT_EQ(func_override_count(), before + 1);
  EXPECT_NE(g_psx_func_override_hook, nullptr);
  for (uint32_t t : g_psx_icache_tv) ASSERT_EQ(t, 1u);  // every tag invalid
  EXPECT_EQ(g_psx_icache_active, psx_icache_enabled());
  g_psx_func_override_hook = nullptr;
}

}  // namespace
