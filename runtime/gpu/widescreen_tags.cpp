// Widescreen engine: the packet tags a mod sets for what native wide must
// draw into the margins, and the view.
//
// Tags name a packet by the guest address of its ordering-table header and
// hold the hash of its command words, so a tag follows the packet only
// while the game leaves its words as tagged, for the frame it was set in
// and the two after:
// - a screen mask (a flat quad that covers the screen but for a band or a
//   side) has its colour carried into the margins;
// - a reveal edge (a flat quad, or a textured quad of one texel) is
//   extended into the margin on the sides the mod names;
// - a radial mask (a flat or shaded quad around the screen's centre) is
//   scaled about the centre;
// - a feedback rectangle (a rectangle copying a framebuffer back onto the
//   screen) copies the margins of the source buffer's wide surface too.
//
// The view says how the wide surface sits over the game's picture: how
// much it reveals on each side (left + right = 2 O) and the shift of the
// picture, with paddings where the level is narrower than the surface. A
// mod may anchor it by hand; a camera-bounded view follows the game's
// camera between its scroll bounds.
#include <algorithm>
#include <cmath>

#include "core/memory.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {

int g_vertex_x16 = 0;

namespace {

// ---- tag tables -------------------------------------------------------------

struct PacketTag {
  uint32_t key = 0, frame = 0;
  uint8_t valid = 0;
  int8_t side = 0;  // reveal edges: -1 left only, +1 right only, 0 both
  uint32_t words = 0;
  uint64_t hash = 0;
  float scale = 0;  // radial masks
};

constexpr uint32_t kSlots = 4096, kFeedbackSlots = 256;

struct Tables {
  PacketTag screen_mask[kSlots];
  PacketTag reveal_edge[kSlots];
  PacketTag radial[kSlots];
  PacketTag feedback[kFeedbackSlots];
  int reveal_edge_used = 0;
};
Tables s_t, s_saved;

// Every kind but the screen-packet tags is given only in native wide at a
// wide aspect.
bool tag_gate() { return g_cfg.mode == 2 && wide_aspect(); }

// Records the packet at addr in table when its words can be read and
// accept() takes them; the entry to fill in, or null.
template <class Accept>
PacketTag* tag_packet(PacketTag* table, uint32_t slots, uint32_t addr, Accept accept) {
  if (!tag_gate()) return nullptr;
  uint32_t w[12];
  const int n = packet_words(addr, w);
  if (n == 0 || !accept(w, n)) return nullptr;
  const uint32_t key = hook_packet_key(addr + 4);
  PacketTag& t = tag_slot(table, slots, key);
  t = PacketTag{};
  t.key = key;
  t.frame = frame_now();
  t.valid = 1;
  t.words = static_cast<uint32_t>(n);
  t.hash = packet_signature(w, static_cast<uint32_t>(n));
  return &t;
}

// The entry of the packet being drawn: a valid entry with its key among 8
// slots from its home, tagged this frame or up to 2 before, whose word count
// and hash are the command's.
const PacketTag* match(const PacketTag* table, uint32_t slots) {
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  if (src == kNoSource) return nullptr;
  const uint32_t n = g_gpu.gp0_words_needed;
  if (n < 1 || n > 12) return nullptr;
  const uint32_t key = hook_packet_key(src);
  const uint32_t home = (key >> 2) & (slots - 1);
  for (uint32_t i = 0; i < 8; ++i) {
    const PacketTag& t = table[(home + i) & (slots - 1)];
    if (!t.valid || t.key != key) continue;
    if (frame_now() - t.frame > 2 || t.words != n) return nullptr;
    return t.hash == packet_signature(g_gpu.gp0_cmd_buf, n) ? &t : nullptr;
  }
  return nullptr;
}

// ---- margin pieces ----------------------------------------------------------

struct Piece {
  int x, w;
};

// The margin pieces are filled only on a wide target: the side offset,
// the display width and height, or false.
bool margins(int* off, int* W, int* H) {
  int base;
  *off = wide_target(&base) ? nw_offset() : 0;
  *W = display_width();
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  *H = di.height ? static_cast<int>(di.height) : 240;
  return *off > 0 && *W > 0 && *H > 0;
}

// The pieces a quad revealing the sides in mask (bit 0 left, bit 1 right)
// extends into: only an axis-aligned quad that does not cover the whole
// screen, each piece from the quad's edge to the margin's, when that edge
// lies at the screen's edge or in the margin.
int reveal_pieces(const int* xs, const int* ys, int mask, int off, int W, int H, Piece out[2], int* top, int* h) {
  if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3])) return 0;
  const int left = std::min(xs[0], xs[1]), right = std::max(xs[0], xs[1]);
  const int t = std::min(ys[0], ys[2]), b = std::max(ys[0], ys[2]);
  if (!(left < right && t < b)) return 0;
  if (left <= 0 && right >= W && t <= 0 && b >= H) return 0;
  int n = 0;
  if ((mask & 1) && left > -off && left <= 0) out[n++] = {-off, left + off};
  if ((mask & 2) && right >= W && right < W + off) out[n++] = {right, W + off - right};
  *top = t;
  *h = b - t;
  return n;
}

// The pieces of a screen mask: a band across the screen touching its top
// or its bottom is continued into both margins; a mask over the full height
// with its inner edge on one side continues into that side's margin.
int mask_pieces(const int* xs, const int* ys, int off, int W, int H, Piece out[2], int* top, int* h) {
  const int x0 = xs[0], x1 = xs[1], x2 = xs[2], x3 = xs[3];
  const int y0 = ys[0], y1 = ys[1], y2 = ys[2], y3 = ys[3];
  int n = 0;
  if (x0 == x2 && x1 == x3 && y0 == y1 && y2 == y3 && y2 > y0 && x0 <= 0 && x1 >= W &&
      (y0 <= 0) != (y2 >= H)) {
    if (x0 > -off) out[n++] = {-off, x0 + off};
    if (x1 < W + off) out[n++] = {x1, W + off - x1};
    *top = y0;
    *h = y2 - y0;
    return n;
  }
  if (!(y0 == 0 && y1 == 0 && y2 == H && y3 == H)) return 0;
  if (x0 <= 0 && x0 == x2 && x0 < x1 && x0 < x3) {
    if (x0 > -off) out[n++] = {-off, x0 + off};
  } else if (x1 == x3 && x0 < x1 && x2 < x1 && x1 >= W && x1 < W + off) {
    out[n++] = {x1, W + off - x1};
  }
  *top = 0;
  *h = H;
  return n;
}

uint16_t colour15(uint32_t c) {
  return static_cast<uint16_t>(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10);
}

// Flat pieces in the command's colour, the left one first, after one
// semi-transparency setting.
void draw_flat_pieces(const Piece* p, int n, int top, int h) {
  if (n == 0) return;
  const uint32_t c = g_gpu.gp0_cmd_buf[0];
  gr_set_semi_transparency(static_cast<int>((c >> 25) & 1), static_cast<int>(g_gpu.semi_transparency));
  for (int i = 0; i < n; ++i)
    gr_draw_flat_rect(p[i].x + g_gpu.draw_offset_x, top + g_gpu.draw_offset_y, p[i].w, h, colour15(c));
}

// Which edges the packet being drawn (n command words) reveals: 0 none, 1
// left, 2 right, 3 both.
int reveal_edges(uint32_t n) {
  if (!s_t.reveal_edge_used || !native_wide_active() || g_gpu.gp0_words_needed != n) return 0;
  const PacketTag* t = match(s_t.reveal_edge, kSlots);
  if (!t || explicit_hud_anchor(nullptr, nullptr)) return 0;
  return t->side < 0 ? 1 : (t->side > 0 ? 2 : 3);
}

// ---- the view ---------------------------------------------------------------

struct ViewState {
  View v;
  bool set = false;  // v holds a view, made in frame `frame`
  uint32_t frame = 0;
  int manual = 0;
  uint32_t camera = 0, min = 0, max = 0, active = 0;
  int bounds_override = 0;
  int32_t bounds_min = 0, bounds_max = 0;
};
ViewState s_view;

// Per drawing-area top row: the frame (+ 1) whose margins were last cleared.
uint32_t s_clear_frame[512];

bool camera_complete() { return s_view.camera && s_view.min && s_view.max && s_view.active; }
bool view_configured() { return s_view.manual || camera_complete(); }
bool view_is_recent() {
  const uint32_t f = frame_now();
  return s_view.set && (s_view.frame == f || s_view.frame + 1 == f);
}
// The configured view applies to this frame: native wide (not presented
// 4:3) at a display of at most 384 pixels.
bool view_frame_ok() { return g_cfg.mode == 2 && !present_native_43() && display_width() < 385; }

int16_t guest_half(uint32_t addr) { return static_cast<int16_t>(psx_read_half(addr) & 0xFFFFu); }
uint8_t guest_byte(uint32_t addr) { return static_cast<uint8_t>(psx_read_word(addr & ~3u) >> (8 * (addr & 3u))); }

void view_sample() {
  const uint32_t f = frame_now();
  View v;
  if (native_wide_active()) {
    const int O = configured_offset();
    const int cam = guest_half(s_view.camera);
    const int hi = s_view.bounds_override ? s_view.bounds_max : guest_half(s_view.max);
    const int lo = s_view.bounds_override ? s_view.bounds_min : guest_half(s_view.min);
    v.left = v.right = O;
    if (O > 0 && hi >= lo && lo <= cam && cam <= hi) {
      // As much of the level as lies beyond the camera's picture on each
      // side, up to 2 O together; what the level cannot fill is padding.
      const int m = 2 * O, d = cam - lo;
      v.right = std::min(hi - cam, m - std::min(O, d));
      v.left = std::min(d, m - v.right);
      const int rest = m - v.left - v.right;
      v.pad_l = rest / 2;
      v.pad_r = rest - v.pad_l;
      v.shift = v.left + v.pad_l - O;
    }
    if (guest_byte(s_view.active) == 0) {
      const int side = view_frame_ok() ? O : 0;
      v = View{};
      v.left = v.right = side;
    }
  }
  s_view.v = v;
  s_view.set = true;
  s_view.frame = f;
}

}  // namespace

View view_current() {
  if (view_configured() && native_wide_active() && display_width() <= 384 && view_is_recent()) return s_view.v;
  View v;
  v.left = v.right = native_wide_active() ? configured_offset() : 0;
  return v;
}

// Layer views of their own (a 2D game's background layers bracketed by
// their guest code) are not kept in this system, so every packet has the
// current view.
View view_packet() { return view_current(); }

bool view_enabled() { return view_configured() && native_wide_active() && display_width() <= 384; }

void view_sample_if_due() {
  if (camera_complete() && !s_view.manual && view_enabled()) view_sample();
}

void view_pre_dispatch(uint32_t op) {
  if (!(s_view.camera || s_view.manual || host_arena())) return;
  const View cur = view_current();
  const bool draw = op >= 0x20 && op <= 0x7F;
  const GpuState& s = g_gpu;
  // Before a frame draws into a framebuffer, the margins the view pads are
  // cleared, once a frame.
  if (draw && view_enabled() && s.draw_area_top <= 511 && (cur.pad_l || cur.pad_r)) {
    const uint32_t top = s.draw_area_top, due = frame_now() + 1;
    int fb[4];
    const int n = gpu_ws_framebuffers(fb);
    bool base = false;
    for (int i = 0; i < n && i < 4; ++i) base = base || fb[i] == static_cast<int>(s.draw_area_left);
    if (base && s_clear_frame[top] != due) {
      s_clear_frame[top] = due;
      gr_wide_clear_margins(static_cast<int>(s.draw_area_left), static_cast<int>(top),
                            static_cast<int>(s.draw_area_bottom) - static_cast<int>(top) + 1, 0, 3);
    }
  }
  View v = view_packet();
  // HUD packets are placed against the screen's edges, not the view: an
  // explicit HUD anchor or the configured HUD range takes a zero view; a
  // world packet over a host background keeps it.
  bool keep = true;
  if (g_cfg.mode == 2) {
    const uint32_t src = s.gp0_cmd_source_addr;
    const bool p43 = present_native_43(), known = src != kNoSource;
    const auto anchored = [&] {
      int side = 0;
      if (p43 || !explicit_hud_anchor(&side, nullptr)) return true;
      return false;
    };
    const auto world_or_anchored = [&] { return role_world() || anchored(); };
    const uint32_t a = src & kPhys;
    if (p43) keep = host_arena() && known ? world_or_anchored() : anchored();
    else if (!known) keep = anchored();
    else if (g_cfg.nw_left_hud_lo < g_cfg.nw_left_hud_hi && a >= g_cfg.nw_left_hud_lo && a < g_cfg.nw_left_hud_hi)
      keep = false;
    else keep = host_arena() ? world_or_anchored() : anchored();
  }
  if (!keep) v = View{};
  gr_wide_set_view(view_enabled() ? 1 : 0, v.shift, v.pad_l, v.pad_r);
}

// ---- what drawing does with the tags ----------------------------------------

bool flat_quad_tags(int* xs, int* ys) {
  int off, W, H, top = 0, h = 0;
  Piece p[2];
  if (!present_native_43() && match(s_t.screen_mask, kSlots)) {
    const int n = margins(&off, &W, &H) ? mask_pieces(xs, ys, off, W, H, p, &top, &h) : 0;
    draw_flat_pieces(p, n, top, h);
    return true;
  }
  if (radial_mask_transform(xs, ys)) return true;
  const int edges = reveal_edges(5);
  if (!edges) return false;
  const int n = margins(&off, &W, &H) ? reveal_pieces(xs, ys, edges, off, W, H, p, &top, &h) : 0;
  draw_flat_pieces(p, n, top, h);
  return true;
}

bool textured_quad_reveal(const int* xs, const int* ys) {
  const int edges = reveal_edges(9);
  if (!edges) return false;
  int off, W, H, top = 0, h = 0;
  Piece p[2];
  const int n = margins(&off, &W, &H) ? reveal_pieces(xs, ys, edges, off, W, H, p, &top, &h) : 0;
  if (n == 0) return true;
  // The quad is one texel: its first vertex's texel stretched over each
  // piece.
  const uint32_t* c = g_gpu.gp0_cmd_buf;
  gr_set_color_modulation(static_cast<int>(c[0] & 0xFF), static_cast<int>((c[0] >> 8) & 0xFF),
                          static_cast<int>((c[0] >> 16) & 0xFF), static_cast<int>((c[0] >> 24) & 1));
  gr_set_semi_transparency(static_cast<int>((c[0] >> 25) & 1), static_cast<int>(g_gpu.semi_transparency));
  const int u = static_cast<int>(c[2] & 0xFF), v = static_cast<int>((c[2] >> 8) & 0xFF);
  const int clut_x = static_cast<int>(((c[2] >> 16) & 0x3F) << 4), clut_y = static_cast<int>((c[2] >> 22) & 0x1FF);
  const int page = static_cast<int>((c[4] >> 16) & 0x1FF);
  for (int i = 0; i < n; ++i)
    gr_draw_textured_rect_scaled(p[i].x + g_gpu.draw_offset_x, top + g_gpu.draw_offset_y, p[i].w, h, u, v, u, v,
                                 clut_x, clut_y, page);
  return true;
}

bool radial_mask_transform(int* xs, int* ys) {
  if (!native_wide_active() || x_margin() <= 0) return false;
  const PacketTag* t = match(s_t.radial, kSlots);
  if (!t) return false;
  const int D = display_width();
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int H = di.height ? static_cast<int>(di.height) : 240;
  const double sc = t->scale;
  if (D < 1 || H < 0 || !std::isfinite(sc) || sc < 1.0 || sc > 64.0) return true;
  const double cx = D / 2.0, cy = H / 2.0;
  for (int i = 0; i < 4; ++i) {
    xs[i] = static_cast<int>(std::llround((xs[i] - cx) * sc + cx));
    ys[i] = static_cast<int>(std::llround((ys[i] - cy) * sc + cy));
  }
  return true;
}

void feedback_margins(int x, int y, int w, int h, int u, int v) {
  const GpuState& s = g_gpu;
  if (g_cfg.mode != 2 || present_native_43() || w == 0) return;
  int base;
  if (!wide_target(&base)) return;
  const int off = nw_offset();
  const uint32_t src = s.gp0_cmd_source_addr;
  if (off <= 0 || src == kNoSource || (src & 3u) || (src & kPhys) >= g_psx_ram_size) return;
  const int D = display_width();
  const int L = static_cast<int>(s.draw_area_left), R = static_cast<int>(s.draw_area_right);
  if (!(R >= L && R - L + 1 == D)) return;
  if (s.texpage_colors != 2 || !match(s_t.feedback, kFeedbackSlots)) return;
  // The texel column must lie in one of the game's framebuffers: its wide
  // surface is the copy's source.
  const int tx = static_cast<int>(s.texpage_x) * 64 + u;
  int fb[4], F = -1;
  const int nfb = gpu_ws_framebuffers(fb);
  for (int i = 0; i < nfb && i < 4 && F < 0; ++i)
    if (tx >= fb[i] && tx < fb[i] + D) F = fb[i];
  if (F < 0) return;
  Piece p[2];
  int sx[2], n = 0;
  if (x <= L && L < x + w) {
    p[n] = {L - off, off}, sx[n++] = tx + (L - off - x);
    if (L + D <= x + w) p[n] = {L + D, off}, sx[n++] = tx + (L + D - x);
  } else if (x > L && x < L + D && L + D <= x + w) {
    p[n] = {L + D, off}, sx[n++] = tx + (L + D - x);
  }
  const uint32_t c = s.gp0_cmd_buf[0];
  const int blend = (c >> 25) & 1 ? static_cast<int>(s.semi_transparency) : -1;
  const int sy = static_cast<int>(s.texpage_y) * 256 + v;
  for (int i = 0; i < n; ++i)
    gr_wide_feedback_rect(F, sx[i], sy, p[i].x, y, p[i].w, h, static_cast<int>(c & 0xFF),
                          static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF),
                          static_cast<int>((c >> 24) & 1), blend);
}

void tag_kinds_reset() {
  s_t = Tables{};
  std::fill(std::begin(s_clear_frame), std::end(s_clear_frame), 0u);
  g_vertex_x16 = 0;
}

void tag_kinds_checkpoint(bool save) {
  if (save) s_saved = s_t;
  else s_t = s_saved;
}

}  // namespace tav_gpu::ws

using namespace tav_gpu;
using namespace tav_gpu::ws;

extern "C" {

void gpu_ws_tag_screen_mask_quad(uint32_t addr) {
  tag_packet(s_t.screen_mask, kSlots, addr, [](const uint32_t* w, int) {
    const uint32_t op = w[0] >> 24;
    return op == 0x28 || op == 0x2A;
  });
}

void gpu_ws_tag_reveal_edge_quad(uint32_t addr, int sides) {
  const int mask = sides & 3;
  if (mask == 0) return;  // a tag revealing no side would change nothing
  PacketTag* t = tag_packet(s_t.reveal_edge, kSlots, addr, [](const uint32_t* w, int n) {
    const uint32_t op = w[0] >> 24;
    if (op >= 0x28 && op <= 0x2B) return n == 5;
    // A textured quad of one texel: the four texture coordinates equal.
    const uint32_t uv = w[2] & 0xFFFFu;
    return op >= 0x2C && op <= 0x2F && n == 9 && (w[4] & 0xFFFFu) == uv && (w[6] & 0xFFFFu) == uv &&
           (w[8] & 0xFFFFu) == uv;
  });
  if (!t) return;
  t->side = static_cast<int8_t>(mask == 1 ? -1 : (mask == 2 ? 1 : 0));
  s_t.reveal_edge_used = 1;
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale) {
  if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
  PacketTag* t = tag_packet(s_t.radial, kSlots, addr, [](const uint32_t* w, int) {
    const uint32_t op = w[0] >> 24;
    return op == 0x28 || op == 0x2A || op == 0x38 || op == 0x3A;
  });
  if (t) t->scale = scale;
}

void gpu_ws_tag_feedback_rect(uint32_t addr) {
  tag_packet(s_t.feedback, kFeedbackSlots, addr, [](const uint32_t* w, int) {
    const uint32_t op = w[0] >> 24;
    return op >= 0x64 && op <= 0x67;
  });
}

void gpu_ws_tags_checkpoint_save(void) {
  tag_roles_checkpoint(true);
  tag_kinds_checkpoint(true);
}
void gpu_ws_tags_checkpoint_restore(void) {
  tag_roles_checkpoint(false);
  tag_kinds_checkpoint(false);
}

int ws_nw_reveal_edges(int n) { return n == 5 || n == 9 ? reveal_edges(static_cast<uint32_t>(n)) : 0; }

int ws_view_enabled(void) { return view_enabled() ? 1 : 0; }

void ws_view_current(int32_t out[5]) {
  const View v = view_current();
  out[0] = v.left, out[1] = v.right, out[2] = v.shift, out[3] = v.pad_l, out[4] = v.pad_r;
}

void ws_view_packet(int32_t out[5]) {
  const View v = view_packet();
  out[0] = v.left, out[1] = v.right, out[2] = v.shift, out[3] = v.pad_l, out[4] = v.pad_r;
}

int gpu_ws_set_manual_view_anchor(int on, int anchor) {
  const int was = s_view.manual;
  s_view.manual = on != 0;
  if (on) {
    const int O = configured_offset();
    View v;
    v.shift = std::clamp(anchor, -O, O);
    v.left = O + v.shift;
    v.right = O - v.shift;
    s_view.v = v;
    s_view.set = true;
    s_view.frame = frame_now();
    return gr_wide_set_view(view_frame_ok() ? 1 : 0, v.shift, 0, 0);
  }
  if (!was) return 0;
  // A camera view set up besides stays; without one the view ends.
  if (s_view.camera) return s_view.v.shift;
  s_view.set = false;
  return gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr) {
  s_view.camera = camera_addr;
  s_view.min = min_addr;
  s_view.max = max_addr;
  s_view.active = active_addr;
  s_view.manual = 0;
  s_view.bounds_override = 0;
  s_view.v = View{};
  s_view.set = false;
  gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int on, int32_t min, int32_t max) {
  s_view.bounds_min = min;
  s_view.bounds_max = max;
  s_view.bounds_override = on && min <= max ? 1 : 0;
}

}  // extern "C"
