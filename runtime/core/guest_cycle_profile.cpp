// The guest cycle profile. Samples are taken on the emulation thread from
// inside the device service; the ring keeps the newest 524,288.
#include "core/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/overlay_hooks.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "core/exceptions.h"
#include "guest_cycle_ring.h"

namespace {

using tav_gcp::kCapacity;
std::vector<GuestCycleSample> s_gcp;
uint64_t& s_total = tav_gcp::g_ring.total;
uint32_t s_period = 0;

}  // namespace

namespace tav_gcp {

Ring g_ring;

[[gnu::noinline]] void take_ring() {
  if (s_gcp.empty()) s_gcp.resize(kCapacity);
  g_ring.slots = s_gcp.data();
}

}  // namespace tav_gcp

extern "C" {

int guest_cycle_profile_install(void) {
  uint32_t period = 4096;
  if (const char* v = psx_env_value(PSX_ENV_GCP_PERIOD); v && *v) period = uint32_t(std::strtoul(v, nullptr, 0));
  s_period = period;
  // The ring is taken here, not inside the device service that samples.
  tav_gcp::take_ring();
  psx_cycle_sample_hook = gcp_record;
  psx_cycle_sample_period = period;
  return int(period);
}

void gcp_record(uint64_t cycle, uint32_t periods, uint64_t scheduled) {
  (void)scheduled;
  tav_gcp::record(cycle, periods);
}

uint32_t guest_cycle_profile_period(void) { return s_period; }
uint64_t guest_cycle_profile_total(void) { return s_total; }
uint64_t guest_cycle_profile_capacity(void) { return kCapacity; }
uint64_t guest_cycle_profile_oldest(void) { return s_total < kCapacity ? 0 : s_total - kCapacity; }

int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out) {
  if (seq >= s_total || seq < guest_cycle_profile_oldest() || s_gcp.empty()) return 0;
  if (out) *out = s_gcp[seq & (kCapacity - 1)];
  return 1;
}

int guest_cycle_profile_write_csv(const char* path, uint64_t frame_min, uint64_t frame_max, uint64_t* rows,
                                  uint64_t* weight_sum) {
  FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) return 0;
  const int ok = guest_cycle_profile_write_csv_to(f, frame_min, frame_max, rows, weight_sum);
  return std::fclose(f) == 0 && ok;
}

int guest_cycle_profile_write_csv_to(FILE* f, uint64_t frame_min, uint64_t frame_max, uint64_t* rows,
                                     uint64_t* weight_sum) {
  if (!f) return 0;
  bool ok = std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f) >= 0;
  uint64_t n = 0, w = 0;
  for (uint64_t seq = guest_cycle_profile_oldest(); ok && seq < s_total; ++seq) {
    GuestCycleSample s;
    if (!guest_cycle_profile_get(seq, &s) || s.frame < frame_min || s.frame > frame_max) continue;
    ok = std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)seq,
                      (unsigned long long)s.cycle, s.frame, s.weight, s.phase, s.flags, s.block, s.fn, s.ra, s.native,
                      s.disp) > 0;
    n++;
    w += s.weight;
  }
  if (rows) *rows = n;
  if (weight_sum) *weight_sum = w;
  return ok ? 1 : 0;
}

void guest_cycle_profile_reset(void) { s_total = 0; }

}  // extern "C"
