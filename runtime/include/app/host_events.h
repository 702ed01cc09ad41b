// The host frame's event drain: window, keyboard, gamepad and mouse events
// dispatched to the local mouse policy, the interface's input sink, device
// refreshes and the host hotkeys.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 normally; 0 when a netplay session is being left (the frame then ends).
int drain_host_events(void);

// What a closed window does: start-up installs its orderly shutdown, which
// ends the process with the code. Without one the process exits.
typedef void (*PsxHostShutdownFn)(int exit_code);
void psx_host_set_shutdown(PsxHostShutdownFn fn);

#ifdef __cplusplus
}
#endif
