// State shared by the widescreen engine's files: the configuration the
// setters store, the derived geometry (margin, display width, side offset)
// and the per-frame scene stamps. Everything runs on the emulation thread;
// the few words a renderer thread reads are plain aligned ints.
#pragma once
#include <cstdint>

#include "gpu_internal.h"

namespace tav_gpu::ws {

constexpr uint32_t kPhys = 0x1FFFFFFFu;

struct Config {
  int mode = 0;                // WsMode: 0 off, 1 squash, 2 native wide
  int cfg_num = 4, cfg_den = 3;
  int xnum = 1, xden = 1;      // squash ratio (mode 1 only)
  uint32_t anchor_addr = 0;
  int hud_sprt = 0;
  // [widescreen] switches.
  int full_2d = 0, auto_ui_in_place = 0, auto_ui_proportional = 0, auto_ui_squash = 0;
  int clear_reveal = 0, gte_game_mode = 0, precise_nclip = 0;
  uint32_t gameplay_addr = 0;
  uint32_t gameplay_values[16] = {};
  int gameplay_count = 0;
  int cull_guard = 0, activation_guard = 0;
  int auto_cull = 0, auto_backdrop = 0;
  int nw_phase_backdrop = 0, nw_textured_edges = 0, nw_hud_corners = 0;
  uint32_t nw_left_hud_lo = 0, nw_left_hud_hi = 0;
  int nw_backdrop = 0, nw_flat_backdrop = 0, nw_hud_tag_rects = 0;
  int local_view_only = 0, local_view_scope = 0;
  int margin_override = -1;
  int gte_sxy_tracking = 0;
  int (*native_scene_predicate)(void) = nullptr;
  int (*world_scene_predicate)(void) = nullptr;
};
extern Config g_cfg;

// Scene stamps (host frame numbers, low 32 bits of the frame counter).
struct Scene {
  uint32_t gte_frame = 0xFFFFFFFFu, gte_count = 0, gte_prev = 0;
  uint32_t world_scale[2] = {0, 0};
  uint32_t last_world3d = 0, sust_world3d = 0;
  uint32_t last_gte = 0, last_tag = 0;
  uint32_t ovh_frame = 0xFFFFFFFFu, ovh_count = 0, ovh_prev = 0, last_ovh = 0, sust_ovh = 0;
  uint32_t bg_phase_frame = 0xFFFFFFFFu;
  int bg_phase_over = 0;
  uint32_t last_3d = 0;
  uint32_t fmv_frame = 0xFFFFFFFFu;
  int fmv_cached = 0;
};
extern Scene g_scene;

inline uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }
inline bool wide_aspect() { return 3 * g_cfg.cfg_num > 4 * g_cfg.cfg_den; }
inline bool squash_active() { return g_cfg.xnum != g_cfg.xden; }

// Rounded division of a signed product: halves away from zero.
inline int64_t div_round(int64_t n, int64_t d) {
  if (d < 0) n = -n, d = -d;
  return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Geometry (widescreen.cpp). The derived numbers are kept per frame until
// invalidate() (a display register, the configuration or the scene state
// changed).
void invalidate();
int display_width();          // D
int display_x();              // X
// X in the game's drawing coordinates (before the draw offset): the local
// player's half is drawn with its own offset in a split screen.
int draw_origin_x();
int configured_offset();      // O
bool native_wide_active();
int nw_offset();
int cull_half_width();        // H
int x_margin();               // M
int x_margin_320();           // M320
bool present_native_43();
// 1 when neither the host predicate nor the 4:3 frame test vetoes.
bool no_veto();

// Aspect-cone sites (widescreen_cone.cpp): their count and their addresses
// for the site filter.
int cone_site_count();
void cone_mark_sites(void (*mark)(uint32_t));

// The census (widescreen_census.cpp): on, and the record of the drawing
// command in the GP0 buffer.
extern int g_census_on;
void census_note(uint32_t op);

// The split-screen trace and the local viewport (widescreen_split.cpp).
struct Split {
  uint8_t frame_left = 0, frame_right = 0;  // this frame's halves
  uint16_t frame_w = 0, frame_h = 0;        // this frame's display size, 0 none
  uint8_t last_left = 0, last_right = 0;
  uint16_t last_w = 0, last_h = 0;
  uint16_t recent_w = 0, recent_h = 0;
  uint8_t left_age = 255, right_age = 255;  // frames since each half was drawn; 255 never
};
extern Split g_split;
struct LocalView {
  int cfg = 0, slot = 0, native = 0;  // requested; 1 = the right half; native-wide renderer
  uint32_t state_addr = 0;
  uint32_t state_values[16] = {};
  int state_count = 0;
};
extern LocalView g_local;
struct LocalLayout {
  int base_x = 0, half = 0, wide = 0, offset = 0;  // X, V, L, E >> 1
};
// Requested, both halves recent and the state gate passes.
bool split_gate();
bool local_view_requested();
// The local view's geometry while it is active.
bool local_layout(LocalLayout* out);
bool local_viewport_draw_target(int* base);
void split_vblank();
void split_reset();

// Tags and roles (widescreen_draw.cpp).
bool prim_is_tagged();
bool tagged_anchor(int* anchor);
// The command words of the packet whose ordering-table header is at addr
// (a drawing command of 1..12 words, every word readable); 0 when it cannot
// be tagged.
int packet_words(uint32_t addr, uint32_t out[12]);
// The packet being drawn has a current primitive role (by its header's key)
// with the world flag set.
bool role_world();
// The explicit HUD anchor of the packet being drawn (counted in the HUD tag
// statistics).
bool explicit_hud_anchor(int* side, int* projected);
// A host arena for 2D background layers is configured.
bool host_arena();
// The wide target of the current drawing area (its display buffer's x).
bool wide_target(int* base);

// The slot a new tag of key takes in a table of `slots` entries: the first
// of `probes` slots from its home that is empty or holds the key, else the
// last probed one at least 3 frames old, else the home slot.
template <class T>
T& tag_slot(T* table, uint32_t slots, uint32_t key, uint32_t probes = 8) {
  const uint32_t home = (key >> 2) & (slots - 1);
  T* old = nullptr;
  for (uint32_t i = 0; i < probes; ++i) {
    T& t = table[(home + i) & (slots - 1)];
    if (!t.valid || t.key == key) return t;
    if (frame_now() - t.frame >= 3) old = &t;
  }
  return old ? *old : table[home];
}

// The packet tags of widescreen_tags.cpp: screen masks, reveal edges,
// radial masks and feedback rectangles, with what the drawing code does
// with them. The vertices are the game's (before the drawing offset).
// A flat quad's tag: 1 when it was handled (its margin pieces drawn, or
// its vertices scaled as a radial mask), so that the backdrop stretch and
// the HUD shift do not apply.
bool flat_quad_tags(int* xs, int* ys);
// A textured quad's reveal edges: 1 when its margin pieces were drawn.
bool textured_quad_reveal(const int* xs, const int* ys);
// A radial mask scaled in place: 1 when the packet is one.
bool radial_mask_transform(int* xs, int* ys);
// After a textured rectangle at screen (x, y) with texel size w x h from
// (u, v): its feedback margins.
void feedback_margins(int x, int y, int w, int h, int u, int v);
void tag_kinds_reset();
void tag_kinds_checkpoint(bool save);
void tag_roles_checkpoint(bool save);

// The view (widescreen_tags.cpp): left reveal, right reveal, shift, left
// and right padding.
struct View {
  int32_t left = 0, right = 0, shift = 0, pad_l = 0, pad_r = 0;
};
View view_current();
View view_packet();
bool view_enabled();
// The camera view sampled once per frame by the background layer hooks.
void view_sample_if_due();
// Before each GP0 command: the view sent to the renderer.
void view_pre_dispatch(uint32_t op);
// Vertex words of the command being drawn carry a 16-bit x (a world packet
// of a host-drawn 2D background).
extern int g_vertex_x16;

// The signature of a packet's command words (FNV-1a over their bytes, then
// the word count).
uint64_t packet_signature(const uint32_t* words, uint32_t n);

// The automatic HUD (widescreen_ui.cpp): emptied when the switch changes.
void ui_prepass_reset();

}  // namespace tav_gpu::ws
