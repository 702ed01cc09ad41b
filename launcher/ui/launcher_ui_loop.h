// The pieces of the launcher's frame loop that act on single events and
// flags: mouse coordinates into logical units, the capture of one mod
// binding from raw input, the smoke-frame limit and the loop's result.
#pragma once

#include <string>

union SDL_Event;
struct SDL_Window;

// The capture of one mod binding by a mod option editor.
struct LauncherModBindingCapture {
  int active;
  int state_a, state_b;  // the editor's own state
  bool accept_wheel;
  std::string value;  // "key:N", "mouse:N", "wheel:up" or "wheel:down"
};
extern LauncherModBindingCapture s_mod_binding_capture;

// Mouse event coordinates divided by the pixel ratio (unchanged at 1.0).
void launcher_ui_scale_mouse_event(SDL_Event* event, float pixel_ratio);
// While the capture is active: true when the event was taken or dropped by
// it, false when it goes on to the normal handling.
bool launcher_ui_capture_event(LauncherModBindingCapture* capture, const SDL_Event& event);
// DAV_SMOKE_FRAMES's text: the number of frames after which the launcher
// closes (0: no limit).
int launcher_ui_smoke_limit(const char* text);
// The loop's result from its end state: 1 play, 2 closed, 3 relaunch, 0
// when a job of the model was still running.
int launcher_ui_result(bool quit_requested, int exit_request, bool job_running);

// The events of one pass, paced so that ImGui sees every click. ImGui
// reads the pointer once a frame and takes a press only on an item that
// the pointer already hovered in the frame before: a press that arrives in
// the same pass as the motion bringing the pointer there, or as another
// button change, is lost or merged (xdotool, touchpads and remote desktops
// send motion, press and release together). Such a button event, and all
// that follow it, wait for the next pass; one pass therefore hands ImGui
// at most one button change, after the pointer has settled.
struct LauncherInputPace {
  bool pointer_moved = false;   // this pass handed ImGui a motion
  bool button_changed = false;  // or a mouse button event
};
// A new pass.
void launcher_input_pace_begin(LauncherInputPace* pace);
// Whether `event` waits for the next pass; when it does not, it is counted
// as handed on.
bool launcher_input_pace_defer(LauncherInputPace* pace, const SDL_Event& event);

// The pointer's position in window pixels as the window's own events left
// it, written over x and y while the pointer is inside `window` (anything
// else is left as it is). ImGui's SDL2 back end of 1.86 reads SDL's global
// mouse state instead, which SDL's X11 driver refreshes only on raw device
// events of XInput2: a pointer that a remote desktop, xdotool or a
// window manager moves by warping it sends none, so the global position
// stays where the last raw event left it. The pointer then rests over
// nothing ImGui knows of (no hover) until a press brings a raw event, and
// that press lands on an item ImGui saw no hover on in the frame before:
// tabs, which ask for that, never take it.
void launcher_ui_pointer_from_events(SDL_Window* window, float* x, float* y);
