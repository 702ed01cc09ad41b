// The debug floor: what it offers the machine and the host frame.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Installs the debug floor's hook table in the core (psx_debug.h).
void debug_install(void);
// The host frame's record: advances the host frame counter s_frame_count.
void debug_server_record_frame(void);

#ifdef __cplusplus
}
#endif
