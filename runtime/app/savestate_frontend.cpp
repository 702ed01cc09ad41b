// The save-state front end: submissions are checked here before they reach
// the requests served at safe points, and the requests' outcomes come back
// as on-screen notices. A load (submitted or completed) arms the input
// guard, so that the key that asked for it cannot reach the game.
#include "app/savestate_frontend.h"

#include <cstdio>

#include "app/audio.h"
#include "app/host_present.h"
#include "app/local_mouse_sdl.h"
#include "app/pad_sampling.h"
#include "core/netplay_hooks.h"
#include "devices/mdec.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "menus/host_osd.h"
#include "saves/savestate.h"

namespace {

constexpr uint32_t kGuardMinMs = 90;
constexpr uint32_t kGuardMaxMs = 700;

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
  if (op == 1 && ok) {
    psx_local_mouse_reset();
    pad_input_guard_arm(kGuardMinMs, kGuardMaxMs);
  }
  host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* text) {
  if (text && *text) host_osd_push(text, 3000);
}

void psx_frontend_on_savestate_loaded(void) {
  psx_local_mouse_reset();
  g_audio_cycle_resync = 1;
  gpu_depth24_on_savestate_loaded();
  host_present_after_state_load(gpu_display_is_depth24());
}

void psx_frontend_on_rb_snap_loaded(void) {
  g_audio_cycle_resync = 1;
  const int d24 = gpu_display_is_depth24();
  const int mdec = mdec_recently_active(8);
  if (d24 || mdec || cdrom_fmv_stream_pending() || cdrom_xa_stream_active())
    host_present_after_state_load(d24 || mdec);
}

}  // extern "C"
