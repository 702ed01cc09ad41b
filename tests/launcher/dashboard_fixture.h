// A dashboard ready to play, shared by the window tests: a disc of known
// size, verified, and no BIOS to choose, so PLAY is open.
#pragma once

#include <cstring>

#include "launcher/launcher_model.h"

inline void dashboard_make_ready(LauncherModel* m) {
  m->rom_loaded = 1;
  std::strcpy(m->rom_path, "/games/demo.cue");
  std::strcpy(m->rom_file_name, "demo.cue");
  std::strcpy(m->rom_size_text, "700 MB");
  m->disc_verdict = 1;
  m->bios_selectable = 0;
  m->setup_open = 0;
}
