// Widescreen engine: the vertical split screen and the local player's
// viewport.
//
// Two-player games split the 4:3 frame into a left and a right half and
// set a drawing area for each. The trace below watches the drawing areas
// the game sets: an area that spans the left half of the displayed picture
// (to its centre line, within a small tolerance) or the right half marks
// that half as drawn in the frame, and at every vblank the ages of the two
// halves advance. While both halves were drawn within the last 8 frames
// (and the game's own state word, when configured, says split screen) the
// frame is a vertical split.
//
// In a split-screen session where this machine shows only its own player,
// native-wide drawing widens that player's half to the full target aspect:
// a 160-pixel half of a 320-pixel frame becomes a 426-pixel 16:9 view. The
// engine's geometry then describes the half: display width V = W / 2, side
// offset E / 2 (E the extra width the target aspect gives the whole
// display), display x the half's VRAM x.
#include <cstdint>

#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {

Split g_split;
LocalView g_local;

namespace {

constexpr int kMaxSplitAge = 8;

bool state_gate_passes() {
  const LocalView& v = g_local;
  if (!v.state_addr || v.state_count <= 0) return true;
  const uint32_t w = psx_read_word(v.state_addr);
  for (int i = 0; i < v.state_count; ++i)
    if (v.state_values[i] == w) return true;
  return false;
}

bool ages_recent() { return g_split.left_age <= kMaxSplitAge && g_split.right_age <= kMaxSplitAge; }

// The visible display height of the trace: an empty range counts as 240
// lines (480 interlaced).
uint32_t trace_height(const GpuDisplayInfo& di) {
  if (di.height) return di.height;
  return (g_gpu.vres & 1) ? 480u : 240u;
}

}  // namespace

bool split_gate() { return g_local.cfg && ages_recent() && state_gate_passes(); }

bool local_view_requested() { return g_local.cfg != 0; }

// Steps 1-3 of the local view test: requested, native wide at a wide
// aspect, both halves recent, the state gate.
static bool local_view_on() {
  return g_local.cfg && g_cfg.mode == 2 && wide_aspect() && ages_recent() && state_gate_passes();
}

bool local_layout(LocalLayout* out) {
  if (!local_view_on()) return false;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int64_t W = di.width;
  if (di.disabled || di.depth24 || W < 2 || (W & 1) || !di.height) return false;
  const int64_t V = W / 2;
  const int64_t num = g_cfg.cfg_num, den = g_cfg.cfg_den;
  const int64_t wide = (W * num * 3 + 2 * den) / (4 * den);
  const int64_t E = (wide > V ? wide : V) - V;
  const int64_t L = V + (E / 2) * 2;
  if (E <= 1 || L <= V) return false;
  if (out) {
    out->base_x = static_cast<int>(di.display_x) + (g_local.slot == 1 ? static_cast<int>(V) : 0);
    out->half = static_cast<int>(V);
    out->wide = static_cast<int>(L);
    out->offset = static_cast<int>(E >> 1);
  }
  return true;
}

// The local viewport as the current drawing area's wide target: the area
// overlaps the half's columns.
bool local_viewport_draw_target(int* base) {
  LocalLayout l;
  if (!local_layout(&l)) return false;
  const GpuState& s = g_gpu;
  if (l.half <= 0) return false;
  const int left = static_cast<int>(s.draw_area_left), right = static_cast<int>(s.draw_area_right);
  if (!(l.base_x <= right && l.base_x + l.half > left && s.draw_area_top <= s.draw_area_bottom)) return false;
  *base = l.base_x;
  return true;
}

void split_vblank() {
  Split& sp = g_split;
  const bool sized = sp.frame_w != 0;
  const bool same = !sized || (sp.frame_w == sp.recent_w && sp.frame_h == sp.recent_h);
  auto grow = [](uint8_t& age) {
    if (age < 255) ++age;
  };
  if (same) {
    if (sp.frame_left) sp.left_age = 0;
    else grow(sp.left_age);
    if (sp.frame_right) sp.right_age = 0;
    else grow(sp.right_age);
  } else {
    sp.recent_w = sp.frame_w;
    sp.recent_h = sp.frame_h;
    sp.left_age = sp.frame_left ? 0 : 255;
    sp.right_age = sp.frame_right ? 0 : 255;
  }
  sp.last_left = sp.frame_left;
  sp.last_right = sp.frame_right;
  sp.last_w = sp.frame_w;
  sp.last_h = sp.frame_h;
  sp.frame_left = sp.frame_right = 0;
  sp.frame_w = sp.frame_h = 0;
  invalidate();
}

void split_reset() { g_split = Split{}; }

}  // namespace tav_gpu::ws

using namespace tav_gpu;
using namespace tav_gpu::ws;

extern "C" {

void split_trace_note_draw_area(void) {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const uint32_t W = di.width, H = trace_height(di);
  const uint32_t Hc = H < 512 ? H : 512;
  const GpuState& s = g_gpu;
  if (di.depth24 || di.disabled || W < 256 || H < 128 || (W & 1) || di.display_x + W > 1024 ||
      di.display_y + Hc > 512 || s.draw_area_left >= s.draw_area_right || s.draw_area_top >= s.draw_area_bottom)
    return;
  Split& sp = g_split;
  if (sp.frame_w && (sp.frame_w != W || sp.frame_h != Hc)) sp.frame_left = sp.frame_right = 0;
  sp.frame_w = static_cast<uint16_t>(W);
  sp.frame_h = static_cast<uint16_t>(Hc);
  const int m = W > 287 ? static_cast<int>(W / 32) : 8;
  const int X = static_cast<int>(di.display_x), C = X + static_cast<int>(W / 2);
  const int left = static_cast<int>(s.draw_area_left), right = static_cast<int>(s.draw_area_right);
  if (left <= X + m && right >= C - m - 1 && right <= C + m - 1) sp.frame_left = 1;
  if (left >= C - m && left <= C + m && right >= X + static_cast<int>(W) - m - 1) sp.frame_right = 1;
}

int gpu_last_frame_vertical_split_screen(void) {
  if (!ages_recent()) return 0;
  return state_gate_passes() ? 1 : 0;
}

void gpu_vertical_split_debug(int* split, int* left_age, int* right_age) {
  if (split) *split = gpu_last_frame_vertical_split_screen();
  if (left_age) *left_age = g_split.left_age;
  if (right_age) *right_age = g_split.right_age;
}

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count) {
  LocalView& v = g_local;
  int n = count < 0 ? 0 : (count > 16 ? 16 : count);
  if (!values) n = 0;
  v.state_addr = addr;
  for (int i = 0; i < n; ++i) v.state_values[i] = values[i];
  v.state_count = n;
  invalidate();
}

void gpu_ws_set_local_viewport_native_wide(int on) {
  g_local.native = on != 0;
  invalidate();
}

void gpu_ws_set_netplay_local_viewport(int on, int index) {
  g_local.cfg = on != 0;
  g_local.slot = index == 1 ? 1 : 0;
  invalidate();
  gpu_ws_sync_target();
}

int ws_local_viewport_layout(int* base_x, int* half_width, int* wide_width, int* margin) {
  LocalLayout l;
  if (!local_layout(&l)) return 0;
  if (base_x) *base_x = l.base_x;
  if (half_width) *half_width = l.half;
  if (wide_width) *wide_width = l.wide;
  if (margin) *margin = l.offset;
  return 1;
}

int gpu_ws_netplay_local_viewport_width(void) {
  LocalLayout l;
  return local_layout(&l) && l.wide > l.half ? l.wide : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void) {
  LocalLayout l;
  return local_layout(&l) ? l.base_x : 0;
}

int ws_local_viewport_draw_target(int* out) {
  int base = 0;
  if (!local_viewport_draw_target(&base)) return 0;
  if (out) *out = base;
  return 1;
}

int psx_ws_local_viewport_width(int width) {
  if (g_cfg.mode != 1 || !squash_active() || !split_gate() || width <= 0) return width;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  if (static_cast<uint32_t>(width) * 2 != di.width) return width;
  const int64_t n = static_cast<int64_t>(width) * g_cfg.xden;
  return static_cast<int>((n + g_cfg.xnum - 1) / g_cfg.xnum);
}

int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t marker, uint32_t semi) {
  if ((marker & 0xFFFFu) != 0 || (semi & 1u) || !native_wide_active()) return 0;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  if (!local_layout(nullptr)) return 0;
  const int cx = static_cast<int>(di.display_x + di.width / 2);
  const int off = g_gpu.draw_offset_x;
  return x0 + off >= cx - 1 && x1 + off <= cx + 1 && x0 < x1 && y0 <= 0 && y1 >= static_cast<int>(di.height) ? 1
                                                                                                             : 0;
}

}  // extern "C"
