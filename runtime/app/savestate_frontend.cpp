// The save-state front end: submissions are checked here before they reach
// the requests served at safe points, and the requests' outcomes come back
// as on-screen notices. A load (submitted or completed) arms the input
// guard, so that the key that asked for it cannot reach the game.
#include "app/savestate_frontend.h"

#include <cstdio>

#include "app/audio.h"
#include "app/frame_pacing.h"
#include "app/host_present.h"
#include "app/local_mouse_sdl.h"
#include "app/pad_sampling.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/netplay_hooks.h"
#include "devices/mdec.h"
#include "disc/cdrom.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "menus/host_osd.h"
#include "menus/savestate_menu.h"
#include "saves/savestate.h"

namespace {

constexpr uint32_t kGuardMinMs = 90;
constexpr uint32_t kGuardMaxMs = 700;
constexpr int kProbeVblanks = 300;

// The post-load probe: after a load, what the next 300 vblanks did, against
// the counters at the load.
struct PostLoadProbe {
  int enabled = -1;  // -1 until PSX_POST_LOAD_PROBE was read
  int left = 0;
  uint64_t cycles = 0;
  uint64_t gp0 = 0;
};
PostLoadProbe s_probe;
// Counts state loads: the FMV timeline of a movie playing across a load
// starts over.
uint32_t s_fmv_timeline_epoch = 0;

}  // namespace

extern "C" {

int savestate_submit_slot(int slot, int save) {
  if (savestate_title_blocked()) {
    host_osd_push("Save states are unavailable in this game mode", 1800);
    return 0;
  }
  if (psx_netplay_active()) {
    // Netplay states go through the session's synced path.
    host_osd_push(slot == SAVESTATE_SLOT_QUICK ? "Use the Save states menu during netplay"
                                               : "Save states are host-only in netplay",
                  slot == SAVESTATE_SLOT_QUICK ? 1800 : 1500);
    return 0;
  }
  if (save) return savestate_request_save(slot);
  if (slot < 0 || !savestate_slot_exists(static_cast<unsigned>(slot))) {
    char text[32];
    if (slot == SAVESTATE_SLOT_QUICK) std::snprintf(text, sizeof text, "No quick save exists");
    else std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
    host_osd_push(text, 1200);
    return 0;
  }
  psx_local_mouse_reset();
  pad_input_guard_arm(kGuardMinMs, kGuardMaxMs);
  return savestate_request_load(slot);
}

void psx_frontend_on_savestate_notify(int op, int slot, int ok) {
  const bool quick = slot == SAVESTATE_SLOT_QUICK;
  const char* format = op == 0 ? (ok ? (quick ? "Quick saved" : "Saved slot %d") : (quick ? "Quick save failed" : "Save failed slot %d"))
                               : (ok ? (quick ? "Quick loaded" : "Loaded slot %d") : (quick ? "Quick load failed" : "Load failed slot %d"));
  char text[64];
  std::snprintf(text, sizeof text, format, slot + 1);
  if (op == 0 && ok) psx_savestate_menu_note_slots_changed();
  if (op == 1 && ok) {
    psx_local_mouse_reset();
    pad_input_guard_arm(kGuardMinMs, kGuardMaxMs);
  }
  host_osd_push(text, 2000);
}

int savestate_input_guard_active(void) { return pad_ext_guard_active(nullptr); }

void psx_frontend_on_savestate_loaded(void) {
  ++s_fmv_timeline_epoch;
  psx_local_mouse_reset();
  g_audio_cycle_resync = 1;
  gpu_depth24_on_savestate_loaded();
  host_present_after_state_load(gpu_display_is_depth24());
  // The pacer starts a new schedule from the loaded machine.
  s_frame_pacer = 0;
  psx_savestate_menu_note_slots_changed();
  if (s_probe.enabled < 0) {
    const char* v = psx_env_value(PSX_ENV_POST_LOAD_PROBE);
    s_probe.enabled = v && v[0] == '1' ? 1 : 0;
  }
  if (!s_probe.enabled) return;
  s_probe.left = kProbeVblanks;
  s_probe.cycles = psx_get_cycle_count();
  s_probe.gp0 = gpu_get_gp0_count();
  std::fprintf(stderr,
               "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void psx_frontend_on_rb_snap_loaded(void) {
  ++s_fmv_timeline_epoch;
  g_audio_cycle_resync = 1;
  const int d24 = gpu_display_is_depth24();
  const int mdec = mdec_recently_active(8);
  if (d24 || mdec || cdrom_fmv_stream_pending() || cdrom_xa_stream_active())
    host_present_after_state_load(d24 || mdec);
}

void post_load_probe_on_vblank(void) {
  if (s_probe.left <= 0) return;
  if (--s_probe.left > 0) return;
  std::fprintf(stderr, "savestate: post_load_probe done (%d vblanks): cycles=%llu gp0=%llu\n", kProbeVblanks,
               static_cast<unsigned long long>(psx_get_cycle_count() - s_probe.cycles),
               static_cast<unsigned long long>(gpu_get_gp0_count() - s_probe.gp0));
}

void psx_frontend_on_savestate_refused(int, int, const char* text) {
  if (text && *text) host_osd_push(text, 3000);
}

}  // extern "C"
