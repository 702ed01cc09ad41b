/*
 * Applies the runtime configuration's timing settings to the core, with environment switches laid
 * on top of them: first the guest cycle scale and its RAM gates, then idle skip. The boot entry
 * runs that same step before it installs the function overrides and resets the instruction cache.
 * Both entries return how many RAM gates were refused, so a bad gate is counted and the rest still
 * apply.
 */
#include "core/timing_config.h"
#include "config/env_switches.h"

#include <cerrno>
#include <cstdlib>

#include "core/icache.h"
#include "core/idle_skip.h"
#include "base/log.h"
#include "core/memory.h"
#include "core/overrides.h"
#include "psx_irq.h"

namespace {

// A positive decimal integer, or 0.
uint32_t env_positive(PsxEnvSwitch which) {
  const char* v = psx_env_value(which);
  if (!v || !*v) return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  // strtoul turns "-1" into a huge value without an error, so the sign is tested by itself. "12x"
  // fails because end stops at the x.
  if (errno != 0 || *end != '\0' || n == 0 || v[0] == '-') return 0;
  // Where unsigned long has 64 bits, 4294967296 is clamped to 0xFFFFFFFF instead of being
  // truncated to 0.
  return n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

}  // namespace

int psx_timing_apply_config(const TavrunV4::RuntimeConfig& rc, PsxGcsRamReadFn ram_reader) {
  psx_guest_cycle_scale_set_gated(rc.guest_cycle_scale_gated ? 1 : 0);
  g_psx_gcs_batch = rc.guest_cycle_scale_batch ? 1 : 0;
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_ram_reader(ram_reader);
  int refused = 0;
  for (const auto& g : rc.guest_cycle_scale_gate) {
    if (!psx_guest_cycle_scale_ram_gate_add(g.addr, static_cast<uint32_t>(g.size), g.mask, g.value))
      refused++;
  }
  psx_guest_cycle_scale_set(static_cast<uint32_t>(rc.guest_cycle_scale < 1 ? 1 : rc.guest_cycle_scale));
  // An unset or malformed switch yields 0 here, so the configured scale stands.
  if (const uint32_t s = env_positive(PSX_ENV_GUEST_CYCLE_SCALE)) psx_guest_cycle_scale_set(s);
  if (psx_env_flag(PSX_ENV_GCS_BATCH, 0)) g_psx_gcs_batch = 1;

  g_idle_skip_enabled = psx_env_flag(PSX_ENV_IDLE_SKIP, rc.idle_skip);
  psx_sp_wake_refresh();
  g_idle_skip_ext = psx_env_flag(PSX_ENV_IDLE_SKIP_EXT, rc.idle_skip_store_counters);
  psx_idle_skip_set_store_counter_sites(rc.idle_skip_store_counter_sites.data(),
                                        static_cast<int>(rc.idle_skip_store_counter_sites.size()));
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                  &g_guest_last_store_val);
  if (psx_guest_cycle_scale_config() != 1)
    psx_log_progress("guest cycle scale %u%s", psx_guest_cycle_scale_config(),
                 rc.guest_cycle_scale_gated ? " (gated)" : "");
  return refused;
}

int psx_core_timing_boot(const TavrunV4::RuntimeConfig& rc, PsxGcsRamReadFn ram_reader) {
  const int refused = psx_timing_apply_config(rc, ram_reader);
  func_override_install();
  psx_icache_reset();
  return refused;
}
