// Whether a pass of the launcher's loop draws its frame.
//
// The loop wakes about 60 times a second (it waits at most 16 ms for an
// event) and builds ImGui's frame on every pass, but on Mesa's software
// rasteriser clearing, drawing and swapping a frame that did not change
// costs some 2 ms of CPU or more each time. A pass whose draw data is
// exactly what the last presented frame showed, drawn on the same surface,
// with nothing else invalidating the window, leaves the screen as it is:
// no viewport, clear, draw or present. The frame is compared by a 128-bit
// XXH3 of everything the renderer reads from it: display position, size
// and framebuffer scale, every list's vertices and indices, and every
// command's clip rectangle, texture, offsets, count and callback.
//
// What the key cannot see invalidates the window instead: window events
// (exposed, resized, shown, restored, focus), a rebuilt font atlas, a
// texture uploaded or freed (a new texture can get a freed one's id), and
// frames a caller must draw whatever they hold (a frame hook that draws,
// a screenshot). Draw data with a callback of its own is always drawn.
#pragma once

#include <cstdint>

struct ImDrawData;
union SDL_Event;

// What a frame is drawn on besides its draw data: the framebuffer's pixel
// size (the viewport) and the colour it is cleared to.
struct LauncherFrameSurface {
  int pixel_width, pixel_height;
  float clear[4];
};

struct LauncherFrameKey {
  uint64_t low, high;
};
bool operator==(const LauncherFrameKey& a, const LauncherFrameKey& b);

LauncherFrameKey launcher_frame_key(const ImDrawData* data, const LauncherFrameSurface& surface);

// Whether any command of the draw data runs a callback other than ImGui's
// render-state reset: what such a callback draws is not in the key.
bool launcher_frame_has_callbacks(const ImDrawData* data);

// The first frames of a window are drawn whatever they hold: the first
// present can reach the window before the X server has mapped it, and not
// every window manager sends an expose afterwards.
inline constexpr int kLauncherFirstFrames = 2;

struct LauncherFrameSkip {
  int first_frames = kLauncherFirstFrames;
  bool invalid = false;
  bool shown_valid = false;
  LauncherFrameKey shown{};
};

// The next pass draws, whatever its draw data.
void launcher_frame_invalidate(LauncherFrameSkip* skip);
// Whether this pass draws and presents its frame; when it does, the frame
// becomes the one the window shows. A pass that does not draw is counted
// in launcher_frames_skipped.
bool launcher_frame_must_draw(LauncherFrameSkip* skip, const ImDrawData* data, const LauncherFrameSurface& surface);

// Whether an event changes what the window shows outside the draw data:
// every window event of `window` (exposed, resized, size changed, shown,
// restored, focus and the rest: they are rare), a reset of the render
// targets or device, and every pointer, wheel, key and gamepad button event
// (text input always comes with its key event).
bool launcher_frame_event_invalidates(const SDL_Event& event, uint32_t window);

// The passes of every loop of the process that did not draw.
unsigned long long launcher_frames_skipped(void);
