// The program's list of compiled-in plugins. A static library drops a file
// that only registers from a static constructor, so the program registers
// them all by this one call before it resolves any package.
#include "app/mod_builtin_packages.h"

#include "mods/vellum_tide_cheats.h"

extern "C" void mod_register_builtin_packages(void) {
  mod_register_builtin_host_packages();
  mod_register_builtin_picture_packages();
  register_vellum_tide_cheats();
}
