// What start-up offers the debug server (through its host table): injected
// host keys, gamepad buttons and mouse events, and the developer hotkeys.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A key by SDL's scan-code name: down 1 press, 0 release, negative tap.
// 1 queued; 0 for an unknown name or a queue that refuses it.
int psx_debug_push_host_key(const char* name, int down, int modifiers);
// A gamepad button by SDL's name, for player 1's gamepad; as above.
int psx_debug_push_host_button(const char* name, int down);
// A move to (x, y) in window coordinates, then a wheel step when wheel is
// not 0, else a left click. 1 when every event was queued.
int psx_debug_push_host_mouse(float x, float y, int wheel);
// The developer hotkeys are not part of this build: always 0, with the
// text "unavailable (debug tools not built)" in buf.
int psx_debug_toggle_key(int key, char* buf, int size);

#ifdef __cplusplus
}
#endif
