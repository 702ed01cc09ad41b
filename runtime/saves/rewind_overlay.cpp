// The rewind seek overlay: a 640 x 176 ARGB strip with a title line, the
// snapshot thumbnails centred on the highlighted one and a row of button
// hints. It is redrawn only when rewind marked it dirty, on the first
// request after the change; the renderers place it themselves, raised from
// the bottom edge by the slide amount.
#include <cstdio>
#include <cstring>

#include "base/font8x8.h"
#include "rewind_internal.h"
#include "saves/rewind.h"
#include "saves/saves_host.h"

namespace {

using saves::kOverlayH;
using saves::kOverlayW;
using saves::kThumbH;
using saves::kThumbW;

constexpr uint32_t kBackground = 0xE0101218u;
constexpr uint32_t kGold = 0xFFFFD24Du;
constexpr uint32_t kStatus = 0xFFE8E8E8u;
constexpr uint32_t kEmpty = 0xFF888888u;
constexpr uint32_t kHintText = 0xFFE2E5EBu;
constexpr uint32_t kPadIcon = 0xFFD7DCE6u;
constexpr uint32_t kCrossBlue = 0xFF5FA8FFu;
constexpr uint32_t kRingRed = 0xFFFF6B6Bu;
constexpr uint32_t kMenuHint = 0xFFAAAAAAu;
constexpr uint32_t kCellBorder = 0xFF3A3A3Au;
constexpr uint32_t kSlideMs = 180;
constexpr int kRewindHotkey = 5;

uint32_t* panel() { return saves::rewind_overlay().panel; }

// Drops pixels outside the panel, so fill and thumb may be handed cells that hang over the left or
// right edge.
void put(int x, int y, uint32_t c) {
  if (x >= 0 && x < kOverlayW && y >= 0 && y < kOverlayH) panel()[y * kOverlayW + x] = c;
}

void fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) put(x, y, c);
}

void text(int x, int y, const char* s, uint32_t c) { font8x8_text(panel(), kOverlayW, kOverlayH, x, y, 1, s, c, 1); }

// A thumbnail scaled to w x h by nearest sampling at (x, y).
void thumb(int x, int y, int w, int h, const uint32_t* px) {
  // Integer division maps each target pixel back into the source without leaving it: at w = 120
  // the last column, 119, reads 119 * 128 / 120 = 126, below kThumbW.
  for (int dy = 0; dy < h; ++dy)
    for (int dx = 0; dx < w; ++dx) put(x + dx, y + dy, px[(dy * kThumbH / h) * kThumbW + dx * kThumbW / w]);
}

void hotkey_label(char* out, size_t size) {
  out[0] = '\0';
  const SavesHostServices* h = saves_host_services();
  if (h && h->hotkey_label) h->hotkey_label(h->user, kRewindHotkey, out, size);
  // Covers a missing host, a missing callback and a callback that left the label empty; the
  // terminator written first makes the test valid when nothing was called.
  if (!out[0]) std::snprintf(out, size, "F8");
}

void draw() {
  for (int i = 0; i < kOverlayW * kOverlayH; ++i) panel()[i] = kBackground;
  const saves::RewindView v = saves::rewind_view();
  text(12, 8, "REWIND", kGold);
  char line[64];
  if (v.count) {
    std::snprintf(line, sizeof line, "%d / %u   F%u", v.sel + 1, v.count, psx_rewind_tick_at(static_cast<uint32_t>(v.sel)));
    text(120, 8, line, kStatus);
  } else {
    text(120, 8, "NO SNAPSHOTS YET", kEmpty);
  }
  // Hints: direction pad, cross, ring, menu key.
  fill(19, 156, 23, 170, kPadIcon);
  fill(14, 161, 28, 165, kPadIcon);
  text(36, 159, "SEEK", kHintText);
  for (int k = 0; k <= 10; ++k) {
    fill(119 + k, 157 + k, 120 + k, 158 + k, kCrossBlue);
    fill(129 - k, 157 + k, 130 - k, 158 + k, kCrossBlue);
  }
  text(140, 159, "LOAD", kHintText);
  for (int y = 155; y <= 171; ++y)
    for (int x = 217; x <= 233; ++x) {
      // Squared distance from the centre (225, 163): up to 25 is the hole of radius 5, 26 to 64
      // the ring out to radius 8, and beyond that nothing is drawn.
      const int d = (x - 225) * (x - 225) + (y - 163) * (y - 163);
      if (d <= 64) put(x, y, d <= 25 ? kBackground : kRingRed);
    }
  text(240, 159, "CLOSE", kHintText);
  char key[32];
  hotkey_label(key, sizeof key);
  std::snprintf(line, sizeof line, "%s MENU", key);
  text(512, 159, line, kMenuHint);
  for (uint32_t i = 0; i < v.count; ++i) {
    const int rel = static_cast<int>(i) - v.sel;
    // The highlighted cell is 120 wide at x = 260, so it is centred on 320. The others are 96 wide
    // and 106 apart; the extra 24 on the right makes up for the wider middle cell. Rel -1 lands at
    // 154 and rel 1 at 390, each leaving 6 pixels between the borders.
    const int x = 260 + rel * 106 + (rel > 0 ? 24 : 0);
    const uint32_t* px = psx_rewind_thumb_at(i);
    if (rel == 0) {
      if (x < -120 || x > 639) continue;
      fill(x - 3, 17, x + 122, 112, kGold);
      thumb(x, 20, 120, 90, px);
    } else {
      // Rel -3 at x = -58 is still partly in view and drawn; rel -4 at x = -164 is skipped.
      if (x < -96 || x > 639) continue;
      fill(x - 1, 27, x + 96, 100, kCellBorder);
      thumb(x, 28, 96, 72, px);
    }
  }
  saves::rewind_overlay().panel_dirty = 0;
}

}  // namespace

extern "C" {

int psx_rewind_overlay_image(const uint32_t** pixels_out, int* width_out, int* height_out) {
  saves::RewindOverlay& o = saves::rewind_overlay();
  const bool visible = o.slide > 0.01f;
  // A hidden panel stays dirty, so changes made while it is out of sight cost one redraw when it
  // next shows.
  if (visible && o.panel_dirty) draw();
  if (pixels_out) *pixels_out = visible ? o.panel : nullptr;
  if (width_out) *width_out = visible ? kOverlayW : 0;
  if (height_out) *height_out = visible ? kOverlayH : 0;
  return visible ? 1 : 0;
}

float psx_rewind_slide(void) { return saves::rewind_overlay().slide; }

void psx_rewind_present_tick(uint32_t now_ms) {
  saves::RewindOverlay& o = saves::rewind_overlay();
  if (o.anim_dir == 0) return;
  if (o.anim_t0 == 0) o.anim_t0 = now_ms ? now_ms : 1;
  float t = static_cast<float>(static_cast<uint32_t>(now_ms - o.anim_t0)) / kSlideMs;
  if (t > 1.0f) t = 1.0f;
  // Quadratic ease-out: after 90 of the 180 ms t is 0.5 and e is already 0.75.
  const float e = 1.0f - (1.0f - t) * (1.0f - t);
  if (o.anim_dir > 0) {
    o.slide = e;
    // The commas put all three assignments under the if: the slide snaps to its exact end and
    // anim_dir returns to 0, which ends the animation.
    if (e >= 0.999f) o.slide = 1.0f, o.anim_dir = 0, o.anim_t0 = 0;
  } else {
    o.slide = 1.0f - e;
    if (o.slide <= 0.001f) o.slide = 0.0f, o.anim_dir = 0, o.anim_t0 = 0;
  }
}

int psx_rewind_needs_present(void) {
  const saves::RewindOverlay& o = saves::rewind_overlay();
  // anim_dir counts too, because slide can still be 0 at the start of an opening, and without
  // frames the slide would not advance.
  return o.slide > 0.01f || psx_rewind_is_open() || o.anim_dir != 0 ? 1 : 0;
}

}  // extern "C"
