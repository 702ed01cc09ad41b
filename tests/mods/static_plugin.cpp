// A plugin registered from a static constructor, as compiled-in plugins
// register: linked as an object library, since a static library would drop
// a translation unit nothing refers to.
#include "mods/mod_registry.h"

namespace {

void on_activation() {}

const bool registered = psx_mod_register_activation_plugin("test.static", on_activation) == 1;

}  // namespace
