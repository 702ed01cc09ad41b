// The environment switches' table and the one rule (config/env_switches.h):
// with the launcher's table (launcher/platform/launcher_env.cpp) the only
// reader of the process environment (tools/check_layers.sh keeps it so).
#include "config/env_switches.h"

#include <cstdlib>
#include <cstring>

// Maps switch and host-variable numbers to environment names and reads their values from the
// process environment. psx_env_value does the lookup; psx_env_flag and psx_env_choice build on it
// and share psx_env_on for deciding what counts as on, differing only in what an unset or empty
// variable gives. Host variables have their own table and return raw text. psx_env_entries uses
// neither table and walks environ directly. Nothing is cached, so each call sees the environment
// as it is at that moment.
extern char** environ;

namespace {

// Indexed by the value of PsxEnvSwitch, so each name must stand at the position of its enumerator.
// A new switch goes into both lists at the same place.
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
    "PSX_GEOMETRY_CORRECTION",
    "PSX_PERSPECTIVE_TEXTURING",
    "PSX_PGXP_CPU_MODE",
    "PSX_PGXP_CULLING",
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
    "PSX_PGXP_TRI_LOG",
    "PSX_PGXP_DEPTH_NEAR",
    "PSX_PGXP_DEPTH_TOL",
    "PSX_PGXP_SEAM_PX",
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
    "PSX_GL_HIRES_WINDOW",
    "PSX_GL_CAP_CACHE",
    "PSX_GL_PERF",
    "PSX_FRAME_TRACE",
    "PSX_GL_PRESENT_PROBE",
    "PSX_PRESENT_TIMING",
    "PSX_PRESENT_SHOT_BURST",
    "PSX_PRESENT_SHOT_GENERATED",
    "PSX_HD_GL_CACHE_MIB",
    "PSX_ACCURATE_BLENDING",
    "PSX_DITHERING",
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
    "PSX_NET_LOBBY_URL",
    "PSX_NET_ADMIT_STALL_MS",
    "PSX_NETPLAY_TIMING",
    "PSX_START_BISECT",
    "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
    "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
    "PSX_START_BISECT_NO_CATCHUP",
    "PSX_START_BISECT_NO_REPLAY_PRODUCE",
    "PSX_START_BISECT_SPIN",
    "PSX_START_CONSUMER",
    "PSX_WS_FORCE_2D",
    "PSX_OVERLAY_UNIT_DEFER",
    "PSX_OVERLAY_UNIT_IRQ_DEFER",
    "PSX_OVERLAY_FP_LOG",
    "PSX_OVERLAY_CACHE_INVENTORY",
    "PSX_OVERLAY_NATIVE_OFF",
    "PSX_OVERLAY_IRQ_SUPPRESS",
    "PSX_OVERLAY_IRQ_RATELIMIT",
    "PSX_OVERLAY_IRQ_BUDGET",
    "PSX_OVERLAY_IRQ_NO_CDROM",
    "PSX_OVERLAY_IRQ_DEFER_CDROM",
    "PSX_OVERLAY_IRQ_POST_PUMP",
    "PSX_OVERLAY_DIFF",
    "PSX_OVERLAY_DIFF_ADDR",
    "PSX_NATIVE_BLOCK",
    "PSX_OVERLAY_BACKEND",
    "PSX_OVERLAY_CAPTURES",
    "PSX_OVERLAY_CAPTURE_ROOT",
    "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN",
    "PSX_OVERLAY_AUTOCOMPILE_CMD",
    "PSX_OVERLAY_AUTOCOMPILE_OFF",
    "PSX_OVERLAY_AUTOCOMPILE_CWD",
    "PSX_OVERLAY_IMAGE_WARM",
    "PSX_DEBUG_SERVER",
    "PSX_DEBUG_FMV_QUIET",
    "PSX_DEBUG_TOKEN_FILE",
    "PSX_DEBUG_INITIAL_PAD_TYPE",
    "PSX_RECORD_FRAME",
    "PSX_READ_WATCH",
    "PSX_INTRO_PROBE",
    "PSX_PC_PROBE",
    "PSX_CYC_WATCH",
    "PSX_CYC_WATCH_N",
    "PSX_FN_FILTER",
    "PSX_FNTRACE_ARM",
    "PSX_FNTRACE_ALL",
    "PSX_WTRACE_BOOT_RANGES",
    "PSX_DEVTRACE",
    "PSX_PARITY_TRACE",
    "PSX_PARITY_TCB",
    "PSX_PARITY_TRIGGER",
    "PSX_PARITY_WATCH",
    "PSX_DISPLAY_RING",
    "PSX_PRESENT_IMAGE_RING",
    "PSX_DUMP_AT_FRAME",
    "PSX_FREEZE_WATCHDOG",
    "PSX_FRAME_TRACE_CAP",
    "PSX_GCP_PERIOD",
    "PSX_AUDIO_SHADOW",
    "PSX_OVERLAY",
    "PSX_RENDER_PASS_VERIFY",
    "PSX_RENDER_PASS_WATCHDOG",
    "PSX_RENDER_PASS_REFUSE",
    "PSX_STEREO_BASELINE",
    "PSX_STEREO_SHED",
    "PSX_STEREO_SHED_BUDGET_MS",
    "PSX_STEREO_SHED_PROBE_MS",
    "PSX_STEREO_SHED_MAX_STREAK",
    "PSX_STEREO_SHED_HYSTERESIS",
    "PSX_VR_DESKTOP_MIRROR",
    "PSX_VK_VALIDATE",
    "TAVRUN_HD_TEXTURE_ROOT",
    "PSX_LANG",
    "PSX_XLATE_CAPTURE",
    "PSX_XLATE_ALLOW_NUL",
    "PSX_XLATE_LE",
    "PSX_XLATE_SCRATCH",
    "PSX_RESIDENT_CACHE",
    "PSX_GAME_FILTER_OFFLINE_PROBE",
};
// Catches a name missing from one list, but not two names in swapped positions: that still
// compiles and makes each switch read the other's variable.
static_assert(sizeof kNames / sizeof kNames[0] == PSX_ENV_COUNT, "one name per switch");

// Indexed by PsxHostVar under the same rule of matching positions. The spelling is exact, since
// names are case-sensitive on POSIX systems.
constexpr const char* kHostNames[] = {
    "PATH", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "GAMESCOPE_WAYLAND_DISPLAY", "SteamGamepadUI",
    "APPIMAGE", "TAVRUN_XDELTA3", "LOCALAPPDATA",
    "XDG_DATA_HOME", "HOME",
};
// Compares the lengths only, so the order has to be checked by eye here too.
static_assert(sizeof kHostNames / sizeof kHostNames[0] == PSX_HOSTVAR_COUNT, "one name per host variable");

}  // namespace

extern "C" {

// A number out of range gives an empty string rather than null, so the result can go straight into
// a message.
const char* psx_env_name(PsxEnvSwitch which) {
  return which >= 0 && which < PSX_ENV_COUNT ? kNames[which] : "";
}

// Null means unset or out of range, while a variable set to nothing gives "". The text belongs to
// the environment: do not free it, and copy it if it must outlive a later change to the
// environment.
const char* psx_env_value(PsxEnvSwitch which) {
  return which >= 0 && which < PSX_ENV_COUNT ? std::getenv(kNames[which]) : nullptr;
}

// Only the first character decides. "0", "01" and the empty string are off; "1", "yes" and also
// "off" or "false" are on.
int psx_env_on(const char* value) { return value && value[0] != '\0' && value[0] != '0' ? 1 : 0; }

// For switches that have a default. Any nonzero default_on comes back as 1, so the result is 0 or
// 1 in every case.
int psx_env_flag(PsxEnvSwitch which, int default_on) {
  const char* v = psx_env_value(which);
  // An empty value counts as unset and takes the default, whereas psx_env_on alone would call it
  // off. With default_on 1, "" gives 1 and "0" gives 0.
  return v && v[0] != '\0' ? psx_env_on(v) : (default_on ? 1 : 0);
}

// For callers that must tell "not chosen" from "off", for example to let a setting from elsewhere
// stand. Compare the result with 0 or 1 explicitly: -1 is true in a plain condition.
int psx_env_choice(PsxEnvSwitch which) {
  const char* v = psx_env_value(which);
  return v && v[0] != '\0' ? psx_env_on(v) : -1;
}

const char* psx_host_var_name(PsxHostVar which) {
  return which >= 0 && which < PSX_HOSTVAR_COUNT ? kHostNames[which] : "";
}

// Returns the raw text with the same lifetime as psx_env_value. No on/off reading is applied, so
// an empty value reaches the caller as "".
const char* psx_host_var(PsxHostVar which) {
  return which >= 0 && which < PSX_HOSTVAR_COUNT ? std::getenv(kHostNames[which]) : nullptr;
}

// The environment's entries by name prefix, for the readers that need
// every variable of a family rather than one switch.
int psx_env_entries(const char* prefix, const char** out, int max) {
  // A null prefix has length 0 and so matches each entry that has an "=".
  const size_t n = prefix ? std::strlen(prefix) : 0;
  int count = 0;
  // environ itself can be null, for instance after clearenv, hence the test of e before it is
  // followed.
  for (char** e = environ; e && *e; ++e) {
    // The first "=" ends the name; later ones belong to the value, as in "A=b=c".
    const char* eq = std::strchr(*e, '=');
    // An entry without "=" or whose name is shorter than the prefix has no
    // name of the family.
    if (!eq || static_cast<size_t>(eq - *e) < n || std::strncmp(*e, prefix ? prefix : "", n) != 0) continue;
    // Stores pointers to whole "NAME=value" entries, not copies, so they last only as long as the
    // environment is unchanged.
    if (out && count < max) out[count] = *e;
    // Counts past max as well: three matches with max 2 fill two slots and return 3. A caller can
    // pass a null out to learn the size first, and must not read more than max slots afterwards.
    ++count;
  }
  return count;
}

}  // extern "C"
