// Guest cycle scale and its gates.
//
// The reciprocal is kept in 16.16 fixed point, rounded to nearest, and the
// fraction left over by each scaled charge is carried to the next one, so a
// long run of charges loses less than one cycle in total. Changing the scale
// in force clears the fraction; a change of conditions that leaves the scale
// as it was keeps it.
#include "core/cycle_scale.h"

#include "psx_cpu.h"
#include "psx_mods.h"

namespace {

struct ScaleState {
  uint32_t cfg = 1;
  uint32_t live = 1;
  int gated = 0;
  int open = 0;
  GuestCycleScaleRamPredicate ram[PSX_GCS_MAX_RAM_PREDICATES] = {};
  uint32_t ram_n = 0;
  int ram_open = 0;
  PsxGcsRamReadFn ram_read = nullptr;
};
ScaleState s_gcs;

uint32_t target_scale() {
  if (s_gcs.gated && !s_gcs.open) return 1;
  if (s_gcs.ram_n > 0 && !s_gcs.ram_open) return 1;
  return s_gcs.cfg;
}

uint32_t recip_for(uint32_t s) { return s <= 1 ? 0x10000u : (0x10000u + s / 2) / s; }

void set_live(uint32_t s) {
  s_gcs.live = s;
  g_psx_gcs_recip_q16 = recip_for(s);
  g_psx_gcs_frac = 0;
}

void apply() {
  uint32_t t = target_scale();
  if (t == s_gcs.live) return;
  set_live(t);
}

}  // namespace

extern "C" {

void psx_guest_cycle_scale_set(uint32_t scale) {
  if (scale == 0) scale = 1;
  if (scale > PSX_GCS_MAX_SCALE) scale = PSX_GCS_MAX_SCALE;
  s_gcs.cfg = scale;
  apply();
}

void psx_guest_cycle_scale_set_gated(int gated) {
  s_gcs.gated = gated ? 1 : 0;
  apply();
}

void psx_guest_cycle_scale_gate_open(int open) {
  s_gcs.open = open ? 1 : 0;
  apply();
}

void psx_mod_set_guest_cycle_scale_gate(int open) {
  if (psx_mod_host_output_scope()) return;
  psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReadFn fn) { s_gcs.ram_read = fn; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask,
                                       uint32_t value) {
  if (s_gcs.ram_n >= PSX_GCS_MAX_RAM_PREDICATES) return 0;
  if (size != 1 && size != 2 && size != 4) return 0;
  if ((address & 0x1FFFFFFFu) % size != 0) return 0;
  if (address & 0x1F800000u) return 0;
  s_gcs.ram_open = 0;
  if (size == 1) mask &= 0xFFu;
  else if (size == 2) mask &= 0xFFFFu;
  s_gcs.ram[s_gcs.ram_n++] = {address & 0x1FFFFFFFu, size, mask, value & mask};
  // A new predicate closes the gate until the next vertical blank proves it.
  if (s_gcs.live != 1) set_live(1);
  return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
  s_gcs.ram_n = 0;
  s_gcs.ram_open = 0;
  apply();
}

void psx_guest_cycle_scale_vblank(void) {
  if (s_gcs.ram_n == 0 || s_gcs.ram_read == nullptr) return;
  int holds = 1;
  for (uint32_t i = 0; i < s_gcs.ram_n; ++i) {
    const GuestCycleScaleRamPredicate& p = s_gcs.ram[i];
    if ((s_gcs.ram_read(p.address, p.size) & p.mask) != p.value) {
      holds = 0;
      break;
    }
  }
  if (holds == s_gcs.ram_open) return;
  s_gcs.ram_open = holds;
  apply();
}

void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleSnapshot* out) {
  if (!out) return;
  out->fraction = g_psx_gcs_frac;
  out->gate_open = static_cast<uint32_t>(s_gcs.open);
  out->ram_gate_open = static_cast<uint32_t>(s_gcs.ram_open);
}

void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleSnapshot* in) {
  if (!in) return;
  s_gcs.open = in->gate_open ? 1 : 0;
  s_gcs.ram_open = in->ram_gate_open ? 1 : 0;
  const uint32_t t = target_scale();
  const uint32_t saved_frac = in->fraction & 0xFFFFu;
  if (t == s_gcs.live) {
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : saved_frac;
    return;
  }
  if (t == 1) {
    set_live(1);
    return;
  }
  set_live(t);
  g_psx_gcs_frac = saved_frac;
}

uint32_t psx_guest_cycle_scale(void) { return s_gcs.live; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_gcs.live; }
uint32_t psx_guest_cycle_scale_config(void) { return s_gcs.cfg; }

uint32_t psx_guest_cycle_scale_apply(uint32_t n) {
  if (g_psx_gcs_recip_q16 == 0x10000u) return n;
  uint64_t t = static_cast<uint64_t>(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFFu);
  return static_cast<uint32_t>(t >> 16);
}

}  // extern "C"
