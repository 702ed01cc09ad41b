// The environment switches' table and the one rule (config/env_switches.h).
#include "config/env_switches.h"

#include <cstdlib>

namespace {

constexpr const char* kNames[] = {
    "PSX_FORCE_INTERP",
    "PSX_SHELLWIN_INTERP",
    "PSX_KERNEL_BLESS",
    "PSX_KERNEL_BLESS_PARANOID",
    "PSX_KERNEL_PATCH_RANGES",
    "PSX_CARD_ECB_GUARD",
    "PSX_LOAD_DELAY",
    "PSX_MMIO_WAIT",
    "PSX_POLL_PROOF",
    "PSX_ICACHE",
    "PSX_IDLE_SKIP",
    "PSX_IDLE_SKIP_EXT",
    "PSX_GUEST_CYCLE_SCALE",
    "PSX_GCS_BATCH",
    "PSX_EVENT_STEP_CONSERVATIVE",
    "PSX_SPU_SAMPLE_EVENTS",
    "PSX_EXC_CLEAR_RESUME_LATCH",
    "PSX_DEFER_SWITCH",
    "PSX_SAME_THREAD_RESTORE",
    "PSX_FAIL_FAST_UNKNOWN_DISPATCH",
    "PSX_DIRTY_ENTRY_POLL",
    "PSX_RECURSION_LIMIT",
    "PSX_MIXED_OWNER",
    "PSX_MIXED_STACK_KB",
    "PSX_FIBER_STACK_KB",
    "PSX_HLE_SCHEDULER",
    "PSX_SIO_PAD_SYNC_RX",
    "PSX_POLLHACK_VBLANK",
    "PSX_SCREEN",
    "PSX_NET_VRAM_DIRTY_VERIFY",
    "PSX_RB_CD_BISECT",
    "PSX_CD_DMA_TRACE",
    "PSX_POST_LOAD_PROBE",
    "TAVRUN_AUDIO_LEGACY",
};
static_assert(sizeof kNames / sizeof kNames[0] == PSX_ENV_COUNT, "one name per switch");

}  // namespace

extern "C" {

const char* psx_env_name(PsxEnvSwitch which) {
  return which >= 0 && which < PSX_ENV_COUNT ? kNames[which] : "";
}

const char* psx_env_value(PsxEnvSwitch which) {
  return which >= 0 && which < PSX_ENV_COUNT ? std::getenv(kNames[which]) : nullptr;
}

int psx_env_on(const char* value) { return value && value[0] != '\0' && value[0] != '0' ? 1 : 0; }

int psx_env_flag(PsxEnvSwitch which, int default_on) {
  const char* v = psx_env_value(which);
  return v && v[0] != '\0' ? psx_env_on(v) : (default_on ? 1 : 0);
}

}  // extern "C"
