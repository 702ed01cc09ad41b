// The overlay floor: what it offers the machine.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Installs the overlay floor's hook table in the core (core/overlay_hooks.h).
void overlay_install(void);

#ifdef __cplusplus
}
#endif
