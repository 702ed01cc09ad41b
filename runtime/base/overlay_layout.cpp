/*
 * Places an overlay of w by h pixels in an area of W by H, returning its corner and a whole-number
 * scale chosen by kind.
 */
#include "base/overlay_layout.h"

OverlayPlace overlay_place(int kind, int W, int H, int w, int h, float slide) {
  int s = H / 480;
  s = s < 1 ? 1 : (s > 8 ? 8 : s);
  const int margin = 8 * s;
  OverlayPlace p{0, 0, 1};
  switch (kind) {
    case OVERLAY_MESSAGE: p = {margin, margin, s}; break;
    case OVERLAY_VOLUME: {
      const int y = (H - h * s) / 2;
      p = {W - margin - w * s, y < margin ? margin : y, s};
      break;
    }
    case OVERLAY_REWIND: {
      const int k = w > 0 && W / w > 1 ? W / w : 1;
      // Slide 0 puts the top edge at H, just out of view; 1 shows the full height.
      p = {(W - w * k) / 2, H - static_cast<int>(static_cast<float>(h * k) * slide + 0.5f), k};
      break;
    }
    default: {
      int k = w > 0 && h > 0 ? (W / w < H / h ? W / w : H / h) : 1;
      if (k < 1) k = 1;
      p = {(W - w * k) / 2, (H - h * k) / 2, k};
      break;
    }
  }
  return p;
}
