// Widescreen engine: configuration, the shared geometry and the scene
// decision.
//
// The game draws a 4:3 picture of D pixels (its display width). At a wider
// target aspect the engine either squashes (mode 1: the geometry engine
// narrows x by xnum:xden and presentation stretches the picture back) or
// draws native wide (mode 2: the renderer keeps a surface O pixels wider on
// each side and presents it 1:1). Both reach the game's own culling through
// one number, the x margin M: how many pixels the picture extends beyond
// each 4:3 edge at the game's resolution.
//
// A frame is widened only while it is gameplay: the scene decision keeps
// menus, 2D screens and movies at 4:3.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "config/env_switches.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {

// Written by the gpu_ws_set_* calls below. Of these fields, the aspect, the mode and the inputs of
// the scene decision feed numbers that derived() keeps, so a setter that changes one of them has
// to call invalidate() or the old answer stands until the next frame.
Config g_cfg;
Scene g_scene;

namespace {

// The switch is read once and kept, so a later change to it goes unseen. Only a value that starts
// with '1' turns it on.
int force_2d() {
  static int v = -1;
  if (v < 0) {
    const char* e = psx_env_value(PSX_ENV_WS_FORCE_2D);
    v = e && e[0] == '1' ? 1 : 0;
  }
  return v;
}

// True when the whole 32-bit word at addr equals one of the values. An empty list returns before
// guest memory is read.
bool guest_word_matches(uint32_t addr, const uint32_t* values, int count) {
  if (count <= 0) return false;
  const uint32_t w = psx_read_word(addr);
  for (int i = 0; i < count; ++i)
    if (values[i] == w) return true;
  return false;
}

// Movie test, worked out once per frame: a 24-bit display or recent MDEC activity means a movie. A
// missing hook table or hook counts as no activity. The answer is keyed by the frame number alone,
// so invalidate() does not redo it within the frame.
bool fmv_verdict() {
  const uint32_t f = frame_now();
  if (g_scene.fmv_frame == f) return g_scene.fmv_cached != 0;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int mdec = g_hooks && g_hooks->mdec_recently_active ? g_hooks->mdec_recently_active(30) : 0;
  g_scene.fmv_frame = f;
  g_scene.fmv_cached = di.depth24 || mdec ? 1 : 0;
  return g_scene.fmv_cached != 0;
}

// The per-primitive numbers (display width, side offset, the frame's 4:3
// decision) change only with the display registers, the configuration or
// the frame: they are kept until one of those changes.
struct Derived {
  // The starting values match neither the first generation (0) nor an ordinary early frame, so the
  // first call of derived() fills the rest.
  uint32_t frame = 0xFFFFFFFFu, gen = 0xFFFFFFFFu;
  // p43 has three states: -1 not decided yet, 0 widened, 1 kept at 4:3.
  int D = 0, O = 0, X = 0, p43 = -1;
  bool local = false;
};
Derived s_derived;
uint32_t s_gen = 0;

// Hands out the kept numbers, redone first if the frame or the generation has moved on. A
// split-screen local layout takes precedence over the configured aspect.
Derived& derived() {
  Derived& d = s_derived;
  const uint32_t f = frame_now();
  if (d.frame != f || d.gen != s_gen) {
    d.frame = f;
    d.gen = s_gen;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    // A display width of 0 is taken as 320, so D is never 0 on this path.
    d.D = di.width ? static_cast<int>(di.width) : 320;
    d.O = 0;
    d.X = 0;
    LocalLayout l;
    d.local = local_layout(&l);
    if (d.local) {
      // The split-screen local view: this player's half, widened.
      d.D = l.half;
      d.O = l.offset;
      d.X = l.base_x;
    } else if (g_cfg.mode == 2 && wide_aspect()) {
      const int64_t num = g_cfg.cfg_num, den = g_cfg.cfg_den;
      // Half of the extra width, D * (3 num - 4 den) / (8 den), rounded to nearest by the added 4
      // den. For 16:9 and D = 320: (12 * 320 + 36) / 72 = 53 pixels on each side. The 64-bit
      // operands keep the product from overflowing.
      d.O = static_cast<int>(((3 * num - 4 * den) * d.D + 4 * den) / (8 * den));
    }
    // Only marked as undecided here: present_native_43() fills it on demand, so a caller that
    // wants just D or O does not run the scene decision, which also stamps last_3d.
    d.p43 = -1;
  }
  return d;
}

}  // namespace

// Makes the next derived() call recompute everything, the 4:3 decision included, even in the
// middle of a frame.
void invalidate() { ++s_gen; }

int display_width() { return derived().D; }

int display_x() { return derived().X; }

// The local view's left edge relative to the current drawing offset; 0 without a local layout. The
// drawing offset is read at each call and is not part of the kept numbers.
int draw_origin_x() {
  const Derived& d = derived();
  return d.local ? d.X - g_gpu.draw_offset_x : 0;
}

int configured_offset() { return derived().O; }

// True when nothing holds the picture at 4:3, whatever the mode. The native-scene predicate is
// asked anew on each call, ahead of the decision kept for the frame.
bool no_veto() {
  if (g_cfg.native_scene_predicate && g_cfg.native_scene_predicate()) return false;
  return !present_native_43();
}

bool native_wide_active() {
  if (g_cfg.mode != 2) return false;
  if (g_cfg.native_scene_predicate && g_cfg.native_scene_predicate()) return false;
  return !present_native_43();
}

// The offset in effect now: 0 while the scene is held at 4:3. configured_offset() ignores the
// scene.
int nw_offset() { return native_wide_active() ? configured_offset() : 0; }

// Half the visible width in pixels, from the horizontal display range. The range counts GPU
// clocks, so it is divided by the clocks per pixel of the resolution; hres2 (368 wide, 7 clocks)
// overrides hres1. An empty or reversed range gives half the nominal width.
int cull_half_width() {
  LocalLayout l;
  if (local_layout(&l)) return l.half < 64 ? 160 : l.half / 2;
  const GpuState& s = g_gpu;
  const uint32_t hres1 = s.hres1 & 3;
  static const int kNominal[4] = {256, 320, 512, 640};
  static const int kDiv[4] = {10, 8, 5, 4};
  const int nominal = s.hres2 ? 368 : kNominal[hres1];
  const int div = s.hres2 ? 7 : kDiv[hres1];
  const int x1 = static_cast<int>(static_cast<uint32_t>(s.h_display_x1));
  const int x2 = static_cast<int>(static_cast<uint32_t>(s.h_display_x2));
  if (x2 <= x1) return nominal / 2;
  // Rounds to a multiple of 4. With a range of 608 to 3168 and 8 clocks per pixel: 2560 / 8 = 320,
  // 322 & ~3 = 320, so the half is 160. Widths under 64 are taken as 320, those over 640 as 640.
  int w = ((x2 - x1) / div + 2) & ~3;
  if (w == 0) return 160;
  if (w > 640) w = 640;
  if (w < 64) return 160;
  return w / 2;
}

// The order of the tests matters: a local-view-only setup outside its scope gives 0 even with an
// override, and an override is returned as it is, without the guard.
int x_margin() {
  const Config& c = g_cfg;
  if (c.local_view_only && !c.local_view_scope) return 0;
  if (c.margin_override >= 0) return c.margin_override;
  // Uses the configured offset, not nw_offset(), so in mode 2 the margin stays the same when the
  // scene decision falls back to 4:3.
  if (c.mode == 2 && wide_aspect()) return configured_offset() + c.cull_guard;
  if (c.xnum == c.xden) return 0;
  if (c.mode == 1 || c.mode == 2) {
    if (c.native_scene_predicate && c.native_scene_predicate()) return 0;
    if (present_native_43()) return 0;
  }
  const int H = cull_half_width();
  // H * (xden - xnum) / xnum rounded to nearest, plus the guard. Squashing 16:9 gives 3:4, so with
  // H = 160: (160 + 1) / 3 = 53, the same as the native wide offset at 320 pixels.
  return ((c.xden - c.xnum) * H + c.xnum / 2) / c.xnum + c.cull_guard;
}

// The margin rescaled to a 320-pixel picture, whose half is 160. At 512 pixels H is 256 and a
// margin of 85 becomes (13600 + 128) / 256 = 53.
int x_margin_320() {
  const int M = x_margin();
  const int H = cull_half_width();
  if (H == 160) return M;
  return static_cast<int>((static_cast<int64_t>(M) * 160 + H / 2) / H);
}

// The game-mode test of the scene decision.
static int game_mode() {
  // The first test that applies wins, from the explicit sources down to the recent activity
  // stamps.
  const Config& c = g_cfg;
  if (c.mode == 2 && c.world_scene_predicate && c.world_scene_predicate()) return 1;
  if (g_local.native && split_gate()) return 1;
  // A configured gameplay address settles the question both ways: on a mismatch the answer is 0
  // and the tests below are not reached.
  if (c.gameplay_addr && c.gameplay_count > 0)
    return guest_word_matches(c.gameplay_addr, c.gameplay_values, c.gameplay_count) ? 1 : 0;
  if (c.full_2d || force_2d()) return 1;
  const uint32_t f = frame_now();
  // Unsigned differences keep these ages right when the frame counter wraps. Geometry seen up to
  // 45 frames ago still counts, which bridges short gaps; a tag counts for its own frame and the
  // next two.
  if (c.gte_game_mode && f - g_scene.last_gte <= 45) return 1;
  if (f - g_scene.last_tag < 3) return 1;
  return 0;
}

static bool decide_native_43();

// Decided at the first request and then held until the frame or the generation changes, so
// activity noted later in the frame does not flip the picture halfway through it. Mode 0 never
// holds a picture back and skips the decision.
bool present_native_43() {
  if (g_cfg.mode == 0) return false;
  Derived& d = derived();
  if (d.p43 < 0) d.p43 = decide_native_43() ? 1 : 0;
  return d.p43 != 0;
}

// True means the frame stays at 4:3. Even a scene accepted as gameplay goes through the movie test
// last.
static bool decide_native_43() {
  const Config& c = g_cfg;
  if (c.mode == 0) return false;
  if (c.native_scene_predicate && c.native_scene_predicate()) return true;
  if (!game_mode()) return true;
  // These sources vouch for the scene by themselves. A match of the gameplay address or a recent
  // tag is not among them: such a scene also needs recent signs of 3D below, or it stays at 4:3.
  const bool decided = (c.mode == 2 && c.world_scene_predicate && c.world_scene_predicate()) ||
                       (g_local.native && split_gate()) || c.gte_game_mode || c.full_2d || force_2d();
  if (!decided) {
    // Sustained by the recent off-screen primitives and world geometry.
    const uint32_t f = frame_now();
    // last_3d is stamped before the movie test, so it moves on even when that test then keeps the
    // frame at 4:3.
    if (f - g_scene.sust_ovh <= 6) {
      g_scene.last_3d = f;
      return fmv_verdict();
    }
    if (f - g_scene.last_world3d <= 2) {
      g_scene.last_3d = f;
      return fmv_verdict();
    }
    return true;
  }
  return fmv_verdict();
}

}  // namespace tav_gpu::ws

using namespace tav_gpu;
using namespace tav_gpu::ws;

extern "C" {

// ---- configuration ----------------------------------------------------------

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, uint32_t hud_sprt, int mode) {
  // A num or den that is not positive is replaced on its own, by 4 or 3.
  Config& c = g_cfg;
  c.mode = mode;
  c.cfg_num = num > 0 ? num : 4;
  c.cfg_den = den > 0 ? den : 3;
  // The squash ratio is 4:3 divided by the target aspect, in lowest terms: 16:9 gives 36:48, so
  // 3:4. A 4:3 target gives 1:1, which x_margin() reads as no widening. The other modes leave the
  // geometry alone and keep 1:1.
  if (mode == 1) {
    const int a = 4 * c.cfg_den, b = 3 * c.cfg_num;
    const int g = std::gcd(a, b);
    c.xnum = a / g;
    c.xden = b / g;
  } else {
    c.xnum = c.xden = 1;
  }
  c.anchor_addr = anchor_addr;
  c.hud_sprt = hud_sprt != 0;
  g_vertex_x16 = 0;  // decided again for the next command
  // Comes before the two calls below, so that derived numbers asked for from here on belong to the
  // new configuration.
  invalidate();
  gpu_ws_sync_target();
  gpu_ws_refresh_sites_live();
}

int gpu_ws_mode(void) { return g_cfg.mode; }
// Each output pointer may be null when its value is not wanted.
void gpu_ws_get_ratio(int* cfg_num, int* cfg_den, int* xnum, int* xden) {
  if (cfg_num) *cfg_num = g_cfg.cfg_num;
  if (cfg_den) *cfg_den = g_cfg.cfg_den;
  if (xnum) *xnum = g_cfg.xnum;
  if (xden) *xden = g_cfg.xden;
}

void gpu_ws_set_full_2d(int on) {
  g_cfg.full_2d = on != 0;
  invalidate();
}
void gpu_ws_note_display_change(void) { invalidate(); }
void gpu_ws_set_auto_ui_in_place(int on) { g_cfg.auto_ui_in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int on) { g_cfg.auto_ui_proportional = on != 0; }
void gpu_ws_set_auto_ui_squash(int on) {
  g_cfg.auto_ui_squash = on != 0;
  ui_prepass_reset();
}
void gpu_ws_set_clear_reveal(int on) { g_cfg.clear_reveal = on != 0; }
void gpu_ws_set_gte_game_mode(int on) {
  g_cfg.gte_game_mode = on != 0;
  invalidate();
}
void gpu_ws_set_precise_nclip(int on) {
  g_cfg.precise_nclip = on != 0;
  gpu_set_precise_nclip_config(g_cfg.precise_nclip);
}
// Copies at most 16 values. A null list or a count of 0 or less stores a count of 0, which
// switches the gate off and lets game_mode() go on to its other tests; an address of 0 does the
// same.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
  g_cfg.gameplay_addr = addr;
  int n = count < 0 ? 0 : (count > 16 ? 16 : count);
  if (!values) n = 0;
  for (int i = 0; i < n; ++i) g_cfg.gameplay_values[i] = values[i];
  g_cfg.gameplay_count = n;
  invalidate();
}
static int clamp_guard(int v) { return v < 0 ? 0 : (v > 256 ? 256 : v); }
// x_margin() and psx_ws_activation_margin() read the guards directly, not through derived(), so no
// invalidate() is needed.
void gpu_ws_set_cull_guard_pixels(int px) { g_cfg.cull_guard = clamp_guard(px); }
void gpu_ws_set_activation_guard_pixels(int px) { g_cfg.activation_guard = clamp_guard(px); }
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop) {
  g_cfg.auto_cull = auto_screen_x != 0;
  g_cfg.auto_backdrop = auto_backdrop != 0;
  gpu_ws_refresh_sites_live();
}
void gpu_ws_set_nw_phase_backdrop(int on) { g_cfg.nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int scale_pct) {
  g_cfg.nw_textured_edges = on != 0;
  g_ws_tex_edge_pct = scale_pct;
}
void gpu_ws_set_nw_hud_corners(int on) { g_cfg.nw_hud_corners = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  g_cfg.nw_left_hud_lo = lo & kPhys;
  g_cfg.nw_left_hud_hi = hi & kPhys;
}
void gpu_ws_set_nw_backdrop(int on) { g_cfg.nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { g_cfg.nw_flat_backdrop = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return g_cfg.nw_flat_backdrop; }
void gpu_ws_set_nw_hud_tag_rects(int on) { g_cfg.nw_hud_tag_rects = on != 0; }
void gpu_ws_set_local_view_only(int on) { g_cfg.local_view_only = on != 0; }
int gpu_ws_local_view_only(void) { return g_cfg.local_view_only; }
void gpu_ws_set_local_view_scope(int on) { g_cfg.local_view_scope = on != 0; }
// Any negative value means no override and is stored as -1. 0 is a real override: it forces the
// margin to 0.
void gpu_ws_set_margin_override(int px) {
  g_cfg.margin_override = px < 0 ? -1 : px;
  gpu_ws_refresh_sites_live();
}
void gpu_ws_set_gte_sxy_tracking(int on) { g_cfg.gte_sxy_tracking = on != 0; }

// The screen positions the geometry engine produced lately: one frame stamp
// (the frame's low 16 bits with bit 15 set, so that no stamp is 0) per
// position of a 1024 x 512 window around the origin, x and y wrapping.
namespace {
// One MiB of stamps that is not cleared between frames; old entries simply age out in
// gpu_ws_gte_sxy_recent().
uint16_t s_gte_sxy[512 * 1024];
// The origin lands in the middle, at row 256 and column 512. Masking keeps the index in range for
// any input, at the price that positions 1024 apart in x or 512 apart in y share an entry.
inline uint16_t& gte_sxy_entry(int32_t x, int32_t y) {
  return s_gte_sxy[(static_cast<uint32_t>(y + 256) & 0x1FFu) * 1024u + (static_cast<uint32_t>(x + 512) & 0x3FFu)];
}
}  // namespace

void gpu_ws_note_gte_sxy(int32_t x, int32_t y) {
  // Positions are noted only while the squash is active and the frame is being widened, so 4:3
  // scenes leave no stamps.
  if (!g_cfg.gte_sxy_tracking || !squash_active()) return;
  if (g_cfg.mode != 0 && present_native_43()) return;
  gte_sxy_entry(x, y) = static_cast<uint16_t>((frame_now() & 0xFFFFu) | 0x8000u);
}

int gpu_ws_gte_sxy_recent(int x, int y) {
  if (!g_cfg.gte_sxy_tracking) return 0;
  const uint16_t stamp = gte_sxy_entry(x, y);
  // The mask drops bit 15, the mark of a used entry, so ages are taken modulo 32768 frames. A
  // stamp of frame 3 is 0x8003; at frame 5 the masked difference is 2, which is recent. The limit
  // is 8 frames.
  return stamp != 0 && ((frame_now() - stamp) & 0x7FFFu) <= 8 ? 1 : 0;
}
// A null fn removes the test; the callers here check the pointer before they use it.
void gpu_ws_set_native_scene_predicate(int (*fn)(void)) {
  g_cfg.native_scene_predicate = fn;
  invalidate();
}
void psx_mod_set_world_scene_predicate(int (*fn)(void)) {
  g_cfg.world_scene_predicate = fn;
  invalidate();
}

// ---- geometry ---------------------------------------------------------------

int psx_ws_x_margin(void) { return x_margin(); }
int psx_ws_x_margin_320(void) { return x_margin_320(); }
// The activation guard only extends a margin that exists: with a margin of 0 it adds nothing, so
// an unwidened picture keeps the game's own activation range.
int psx_ws_activation_margin(void) {
  const int m = x_margin();
  return m <= 0 ? 0 : m + g_cfg.activation_guard;
}
int ws_cull_half_width(void) { return cull_half_width(); }
int ws_disp_w(void) { return display_width(); }
int gpu_ws_display_width(void) { return display_width(); }
int ws_disp_x(void) { return display_x(); }
int ws_nw_configured_offset(void) { return configured_offset(); }
int gpu_ws_configured_x_reveal(void) { return configured_offset(); }
int ws_native_wide_active(void) { return native_wide_active() ? 1 : 0; }
int ws_nw_offset(void) { return nw_offset(); }
int ws_nw_extra(void) { return 2 * nw_offset(); }
// Both sides are added: 320 pixels with an offset of 53 make 426.
int ws_nw_present_width(void) { return display_width() + 2 * nw_offset(); }
int ws_nw_present_x(int display_x) {
  LocalLayout l;
  return local_layout(&l) ? l.base_x : display_x;
}
int gpu_ws_present_native_43(void) { return present_native_43() ? 1 : 0; }
int ws_game_mode(void) { return game_mode(); }

// ---- scene ------------------------------------------------------------------

void psx_ws_note_gte_project(uint32_t n) {
  // Adds n to this frame's vertex count and stamps the scene as the count passes 3, 48 and 512.
  // The calls of one frame add up, so many small batches count like one large one.
  Scene& sc = g_scene;
  const uint32_t f = frame_now();
  if (sc.gte_frame != f) {
    // The previous count is kept only if it belongs to the frame just before; after a gap it is 0.
    sc.gte_prev = sc.gte_frame == f - 1 ? sc.gte_count : 0;
    sc.gte_count = 0;
    sc.gte_frame = f;
  }
  sc.gte_count += n;
  if (sc.gte_count >= 512) {
    // Slot 1 is stamped only when the frame before reached 512 as well, so this test has to come
    // before slot 0 is overwritten. Later calls in the same frame find f in slot 0 and leave slot
    // 1 alone.
    if (sc.world_scale[0] == f - 1) sc.world_scale[1] = f;
    sc.world_scale[0] = f;
    if (g_cfg.gte_game_mode) sc.last_gte = f;
  } else if (g_cfg.gte_game_mode && sc.gte_count >= 3) {
    sc.last_gte = f;
  }
  if (sc.gte_count < 48) return;
  // Entered once per frame. sust_world3d moves only on the second of two consecutive frames with
  // at least 48 vertices, again tested before last_world3d is overwritten.
  if (sc.last_world3d != f) {
    if (sc.last_world3d == f - 1) sc.sust_world3d = f;
    sc.last_world3d = f;
  }
}

void gpu_ws_scene_reset(void) {
  // 1000 frames back lies outside every window tested here, the longest being 45. A stamp of 0
  // would look recent early on: at frame 10 its age is only 10. If the subtraction wraps, the
  // unsigned ages still come out as 1000.
  const uint32_t past = frame_now() - 1000;
  Scene& sc = g_scene;
  sc = Scene{};
  sc.world_scale[0] = sc.world_scale[1] = past;
  sc.last_world3d = sc.sust_world3d = sc.last_gte = sc.last_tag = past;
  sc.last_ovh = sc.sust_ovh = sc.last_3d = past;
  split_reset();
  invalidate();
  gpu_ws_tags_reset();
}

// Not a pure read: asking for the 4:3 decision can settle it for this frame and stamp last_3d,
// which is copied only afterwards.
void gpu_ws_get_debug(GpuWsDebug* d) {
  if (!d) return;
  std::memset(d, 0, sizeof *d);
  d->configured = squash_active() ? 1 : 0;
  d->active = native_wide_active() || (squash_active() && no_veto()) ? 1 : 0;
  d->game_mode = game_mode();
  d->present_native_43 = present_native_43() ? 1 : 0;
  d->x_margin = x_margin();
  d->activation_margin = d->x_margin >= 1 ? d->x_margin + g_cfg.activation_guard : 0;
  d->squash_num = g_cfg.xnum;
  d->squash_den = g_cfg.xden;
  d->mode = g_cfg.mode;
  d->nw_extra = 2 * nw_offset();
  d->cur_frame = frame_now();
  d->last_tag_frame = g_scene.last_tag;
  d->last_3d_frame = g_scene.last_3d;
  d->gte_verts = g_scene.gte_count;
  d->last_world3d_frame = g_scene.last_world3d;
  d->ovh_prims = g_scene.ovh_count;
  d->last_ovh_frame = g_scene.last_ovh;
  d->view_anchor = ws_view_enabled();
  int32_t v[5];
  ws_view_current(v);
  d->view_left = v[0], d->view_right = v[1], d->view_shift = v[2], d->view_pad_left = v[3], d->view_pad_right = v[4];
}

// Writes members without enclosing braces, for the caller to place inside a JSON object. Returns
// the length without the terminator, or size - 1 when the text was cut short.
int gpu_ws_debug_json(char* out, int size) {
  if (!out || size <= 0) return 0;
  GpuWsDebug d;
  gpu_ws_get_debug(&d);
  const int n = std::snprintf(
      out, static_cast<size_t>(size),
      "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
      "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
      "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"cur_frame\":%u,"
      "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
      "\"last_ovh_frame\":%u}",
      d.configured, d.active, d.game_mode, d.present_native_43, d.x_margin, d.activation_margin, d.squash_num,
      d.squash_den, d.mode, d.nw_extra, d.view_anchor, d.view_left, d.view_right, d.view_shift, d.view_pad_left,
      d.view_pad_right, d.cur_frame, d.last_tag_frame, d.last_3d_frame, d.gte_verts,
      d.last_world3d_frame, d.ovh_prims, d.last_ovh_frame);
  // snprintf returns the length the full text would have had. With a size of 100 and a text of 400
  // it returns 400, and out + n would point past the buffer, so the function stops here with 99.
  if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
  // The aspect-cone and terrain-angle sites' totals beside it.
  GpuWsAspectConeCounters c;
  uint32_t hw[3];
  gpu_ws_get_aspect_cone_stats(&c, hw);
  uint64_t angle_calls, angle_identity;
  uint32_t angle_vanilla, angle_widened;
  gpu_ws_get_angle_stats(&angle_calls, &angle_identity, &angle_vanilla, &angle_widened);
  // uint64_t is not unsigned long long on every platform, and %llu needs exactly that type.
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const int m = std::snprintf(
      out + n, static_cast<size_t>(size - n),
      ",\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
      "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
      "\"queue_high_water\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,"
      "\"max_vanilla\":%u,\"max_widened\":%u}",
      u(c.calls), u(c.identity_43), u(c.vanilla_keep), u(c.visible_keep), u(c.guard_keep), u(c.hysteresis_keep),
      u(c.outside_reject), u(c.queue_reject), hw[0], hw[1], hw[2], u(angle_calls), u(angle_identity), angle_vanilla,
      angle_widened);
  // If this part fails to format, the length of the first part stands. Past this check at least
  // one byte remains for the next snprintf.
  int total = m < 0 ? n : n + m;
  if (total >= size) return size - 1;
  // The automatic HUD's last prepass.
  GpuWsAutoUiStats ui;
  gpu_ws_get_auto_ui_stats(&ui);
  const int k = std::snprintf(out + total, static_cast<size_t>(size - total),
                              ",\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,"
                              "\"candidates\":%llu,\"transforms\":%llu}",
                              g_cfg.auto_ui_squash, g_cfg.auto_ui_in_place, ui.dense, ui.rank, u(ui.candidates),
                              u(ui.transforms));
  total = k < 0 ? total : total + k;
  return total < size ? total : size - 1;
}

}  // extern "C"

