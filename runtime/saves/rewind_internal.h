// Between rewind (rewind.cpp) and its seek overlay (rewind_overlay.cpp):
// the overlay's state, which rewind opens, closes and marks for redrawing,
// and the list the overlay shows.
#pragma once

#include <stdint.h>

namespace saves {

constexpr int kOverlayW = 640;
constexpr int kOverlayH = 176;
constexpr int kThumbW = 128;
constexpr int kThumbH = 96;

struct RewindOverlay {
  uint32_t panel[kOverlayW * kOverlayH];
  int panel_dirty = 1;
  float slide = 0.0f;
  int anim_dir = 0;   // +1 sliding in, -1 sliding out
  uint32_t anim_t0 = 0;  // 0: the slide has not started
};
RewindOverlay& rewind_overlay();

// Starts the slide in (+1) or out (-1).
inline void overlay_slide(int dir) {
  RewindOverlay& o = rewind_overlay();
  o.anim_dir = dir;
  o.anim_t0 = 0;
}

// What the strip shows.
struct RewindView {
  uint32_t count;
  int sel;
  int open;
};
RewindView rewind_view();

}  // namespace saves
