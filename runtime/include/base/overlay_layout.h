// Where the host's overlay images (the on-screen message, the volume bar,
// the rewind strip, the menu picture) go over a window of W x H pixels,
// one rule for every renderer that lays them over its picture: each image
// is drawn k times its size (nearest), its top-left corner at (x, y).
//   message  at the window's 480-line multiple s (1 to 8), 8s in from the
//            top-left corner;
//   volume   at s, 8s in from the right edge, centred vertically (at least
//            8s down);
//   rewind   at the largest whole multiple of its width that the window's
//            width holds (at least 1), centred, its top slide x its height
//            above the bottom edge;
//   menu     at the largest whole multiple that fits both ways (at least
//            1), centred.
#pragma once

enum OverlayKind { OVERLAY_MESSAGE = 0, OVERLAY_VOLUME = 1, OVERLAY_REWIND = 2, OVERLAY_MENU = 3 };

struct OverlayPlace {
  int x, y, k;
};

// w, h: the image's size; slide: how far the rewind strip is shown (0..1).
OverlayPlace overlay_place(int kind, int W, int H, int w, int h, float slide);
