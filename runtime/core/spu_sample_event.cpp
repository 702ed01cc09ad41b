// SPU sample event: every 768 guest cycles (one 44.1 kHz sample) the host
// audio pump may run, while a pump is registered, the event switch is on and
// SPU control bit 6 (interrupt enable) is set.
#include <cstdlib>

#include "core_internal.h"
#include "config/env_switches.h"
#include "psx_cpu.h"
#include "core/cycles.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kSamplePeriod = 768;
constexpr uint16_t kSpuCtrlIrqEnable = 0x40;

void (*s_pump)(void) = nullptr;
int s_switch = -1;  // PSX_SPU_SAMPLE_EVENTS, read on first use; on by default

bool switch_on() {
  if (s_switch < 0) {
    s_switch = psx_env_flag(PSX_ENV_SPU_SAMPLE_EVENTS, 1);
  }
  return s_switch != 0;
}

}  // namespace

extern "C" {

void psx_set_midframe_audio_pump(void (*pump)(void)) { s_pump = pump; }

void psx_spu_sample_event_run_pump(void) {
  if (s_pump) s_pump();
}

uint32_t psx_spu_sample_event_cycles_to_next(void) {
  if (!s_pump || !switch_on() || !(tav_core::spu_ctrl() & kSpuCtrlIrqEnable)) return 0xFFFFFFFFu;
  uint32_t phase = static_cast<uint32_t>(psx_get_cycle_count() % kSamplePeriod);
  return phase == 0 ? kSamplePeriod : kSamplePeriod - phase;
}

void psx_spu_sample_event_service(void) {
  if (!s_pump || !switch_on()) return;
  if (!(tav_core::spu_ctrl() & kSpuCtrlIrqEnable)) return;
  if (psx_get_cycle_count() % kSamplePeriod == 0) s_pump();
}

}  // extern "C"
