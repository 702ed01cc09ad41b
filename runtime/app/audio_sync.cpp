// The audio-sync settings: whether the host audio paces to a target
// latency, the target (20 to 180 ms in steps of 5) and the diagnostics line.
#include "app/audio.h"

namespace {

int s_sync_enabled;
int s_sync_diagnostics;
int s_sync_target = 70;

}  // namespace

extern "C" {

void psx_audio_sync_set_enabled(int enabled) {
  s_sync_enabled = enabled != 0;
  if (!s_sync_enabled) {
    s_sync_target = 70;
    s_sync_diagnostics = 0;
  }
}

int psx_audio_sync_enabled(void) { return s_sync_enabled; }

int psx_audio_sync_set_target(uint32_t ms) {
  if (ms < 20 || ms > 180 || ms % 5 != 0) return 0;
  s_sync_target = static_cast<int>(ms);
  return 1;
}

int psx_audio_sync_target(int default_ms) { return s_sync_enabled ? s_sync_target : default_ms; }

int psx_audio_sync_set_diagnostics(int on) {
  s_sync_diagnostics = on != 0;
  return s_sync_diagnostics;
}

int psx_audio_sync_diagnostics(void) { return s_sync_enabled && s_sync_diagnostics; }

}  // extern "C"
