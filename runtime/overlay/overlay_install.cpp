// The overlay floor's hook table: a BIOS activation switches the BIOS
// high-level hook off. Code loaded by DMA is not captured in this build
// (those slots stay empty).
#include "overlay/overlay_install.h"

#include "core/overlay_hooks.h"
#include "overlay/bios_hle.h"

namespace {

void bios_activated() { psx_bios_hle_configure(0, 0); }

const PsxOverlayHooks kOverlayHooks = {nullptr, nullptr, bios_activated};

}  // namespace

extern "C" void overlay_install(void) { psx_set_overlay_hooks(&kOverlayHooks); }
