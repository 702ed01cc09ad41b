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
    "PSX_WAIT_SKIP",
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
    "PSX_PRECISE_SLICE",
    "PSX_PRECISE_ALWAYS",
    "PSX_PRECISE_MARGIN",
    "PSX_XPROBE_WATCH",
    "PSX_XPROBE_FRAME_TRIP",
    "PSX_XPROBE_STK_KB",
    "PSX_XPROBE_WARMUP",
    "PSX_SIO_PAD_SYNC_RX",
    "PSX_POLLHACK_VBLANK",
    "PSX_SCREEN",
    "PSX_NET_VRAM_DIRTY_VERIFY",
    "PSX_RB_CD_BISECT",
    "PSX_CD_DMA_TRACE",
    "PSX_POST_LOAD_PROBE",
    "TAVRUN_AUDIO_LEGACY",
    "PSX_HOST_REFRESH_HZ",
    "PSX_HOST_REFRESH_MAX_HZ",
    "PSX_EXCLUSIVE_REFRESH_HZ",
    "PSX_FAST_FORWARD_SPEED",
    "PSX_FPS_TELEMETRY",
    "PSX_FRAME_REPORT_MS",
    "PSX_RUNTIME_PERF_DIAG",
    "PSX_RUNTIME_PERF_DIAG_MS",
    "PSX_BENCH_WINDOW",
    "PSX_RUMBLE_TRACE",
    "PSX_DEV_INPUT",
    "PSX_HOLD_PADS",
    "PSX_NATIVE_PRECISION_SLICES",
    "PSX_PGXP_DATAFLOW",
    "PSX_PGXP_OPERATIONS",
    "PSX_HEADLESS",
    "PSX_HIDDEN_WINDOW",
    "PSX_NO_LAUNCHER",
    "PSX_GAME_MODE",
    "PSX_LAUNCHER_BOOT_TIMING",
    "PSX_OVERLAY_REGION_FLOOR",
    "PSX_GTE_FOV_SCALE",
    "PSX_LOW_LATENCY_INPUT",
    "PSX_VSYNC",
    "PSX_TEXTURE_FILTER",
    "PSX_BIOS_HLE",
    "PSX_BIOS_HLE_KEEP_INTRO",
    "PSX_LOAD_SLOT",
    "PSX_EXIT_HALT",
    "PSX_EXIT_AFTER_FRAMES",
    "PSX_EXIT_SCREENSHOT",
    "PSX_REPLAY_FILE",
    "PSX_DIAGNOSTIC_REPLAY",
    "PSX_INPUT_ROUTE_FILE",
    "PSX_REWIND",
    "PSX_REWIND_INTERVAL",
    "PSX_REWIND_FMV_INTERVAL",
    "PSX_REWIND_DEPTH",
    "PSX_RB_SELFCHECK",
    "PSX_RB_SELFCHECK_INTERVAL",
    "PSX_RB_SELFCHECK_SPAN",
    "PSX_RB_SELFCHECK_FAULT",
    "PSX_RB_SELFCHECK_PRIME",
    "PSX_RB_SELFCHECK_MASH",
    "PSX_RB_SELFCHECK_MASH_RATE",
    "PSX_RB_SELFCHECK_MASH_SEED",
    "PSX_RB_SPU_DIG_REGS_ONLY",
    "PSX_GL_MAX_DIM",
    "PSX_GL_VRAM_BUDGET_MB",
    "PSX_RENDER_THREAD",
    "PSX_RENDER_THREAD_FRAMES",
    "PSX_RENDER_THREAD_PUBLISH",
    "PSX_PRESENT_THREAD",
    "PSX_PRESENT_THREAD_SLOTS",
    "PSX_POST_SHADER",
    "PSX_FMV_HD_DIR",
    "PSX_FMV_HD_LEGACY",
    "PSX_BLOOM",
    "PSX_DYNRES_FORCE",
    "PSX_DYNRES_TRACE",
    "PSX_DYNRES_TIMING",
    "PSX_NETPLAY",
    "PSX_NET_SLOT",
    "PSX_NET_SLOTS",
    "PSX_NET_INPUT_PLAYER",
    "PSX_NET_DELAY",
    "PSX_NET_PREDICTION",
    "PSX_NET_SESSION_ID",
    "PSX_NET_BIND",
    "PSX_NET_PEER",
    "PSX_NET_TRANSPORT",
    "PSX_NET_FORCE_TURN",
    "PSX_NET_MODE",
    "PSX_NET_GUEST_MEMCARD",
    "PSX_NET_HOST_SPECTATES",
    "PSX_WS_FORCE_2D",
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
