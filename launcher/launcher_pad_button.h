// One pad button of a console: its name and the id the binds use. Shared by
// the launcher model's system profiles and the binds interface.
#pragma once

#include <cstdint>

struct LauncherPadButton {
  const char* name;
  int32_t id;
};
