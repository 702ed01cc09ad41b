// Widescreen engine: what native-wide drawing does to the primitives the
// GP0 decoder draws. The renderer keeps a surface D + 2 O pixels wide for
// each of the game's display buffers; the decoder widens its draw-area tests
// to it, pushes HUD elements towards the edges of the wide picture,
// stretches full-screen backdrops over it and clears its margins when the
// game clears the screen. The 2D background layer hooks widen a scrolling
// layer's streamed columns by the same side offset.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/mod_memory.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {
namespace {

// ---- screen-packet tags -----------------------------------------------------
// Keyed by packet address, remembered for the frame they were made in and
// the two after it.
struct Tag {
  uint32_t key = 0, frame = 0;
  int anchor = 0, valid = 0;
};
constexpr int kTagSlots = 4096;
Tag s_tags[kTagSlots];

bool tag_current(const Tag& t, uint32_t key) {
  return t.valid && t.key == key && frame_now() - t.frame <= 2;
}
const Tag* tag_find(uint32_t key) {
  const uint32_t home = (key >> 2) & (kTagSlots - 1);
  for (uint32_t i = 0; i < 8; ++i) {
    const Tag& t = s_tags[(home + i) & (kTagSlots - 1)];
    if (tag_current(t, key)) return &t;
  }
  return nullptr;
}

// ---- HUD anchor and background tags -----------------------------------------
// A mod names a packet (by the address of its ordering-table header) as a
// HUD element with an anchor side, or as background. The tag holds the
// packet's words' hash, so that a packet the game has since rewritten is not
// treated as tagged.
struct HudTag {
  uint32_t key = 0, frame = 0;
  int8_t side = 0;
  uint8_t valid = 0, projected = 0;
  uint32_t words = 0;
  uint64_t hash = 0;
};
struct BackgroundTag {
  uint32_t key = 0, frame = 0;
  uint8_t valid = 0;
  uint32_t words = 0;
  uint64_t hash = 0;
};
HudTag s_hud_tags[kTagSlots];
BackgroundTag s_bg_tags[kTagSlots];
int s_hud_tags_used = 0, s_bg_tags_used = 0;
uint32_t s_bg_tag_frame = 0;
GpuWsTagStats s_hud_stats, s_bg_stats;

bool packet_word_readable(uint32_t a) {
  return (a & kPhys) + 4u <= g_psx_ram_size || psx_mod_gpu_dma_memory_contains(a, 4);
}

}  // namespace

// The command words of the packet whose header is at addr: a drawing or
// later command (0x20 and up, taken as a signed byte: 0x80-0xFF are
// refused) of 1..12 words, every word readable.
int packet_words(uint32_t addr, uint32_t out[12]) {
  if ((addr & 3u) || addr == 0xFFFFFFFCu || !packet_word_readable(addr + 4)) return 0;
  const uint32_t first = psx_read_word(addr + 4);
  if (static_cast<int8_t>(first >> 24) < 0x20) return 0;
  const int n = gp0_command_word_count(first >> 24);
  if (n < 1 || n > 12) return 0;
  out[0] = first;
  for (int i = 1; i < n; ++i) {
    if (!packet_word_readable(addr + 4 + 4u * i)) return 0;
    out[i] = psx_read_word(addr + 4 + 4u * i);
  }
  return n;
}

namespace {

bool hud_gate() { return (native_wide_active() && wide_aspect()) || g_cfg.xnum != g_cfg.xden; }

void tag_hud(uint32_t addr, int side, int projected) {
  ++s_hud_stats.tag_calls;
  uint32_t w[12];
  const int n = hud_gate() ? packet_words(addr, w) : 0;
  const uint32_t op = n ? w[0] >> 24 : 0;
  if (n == 0 || op > 0x7F) {
    ++s_hud_stats.tag_rejected;
    return;
  }
  const uint32_t key = hook_packet_key(addr + 4);
  HudTag& t = tag_slot(s_hud_tags, kTagSlots, key);
  t = {key, frame_now(), static_cast<int8_t>(side < 0 ? -1 : (side > 0 ? 1 : 0)), 1,
       static_cast<uint8_t>(projected ? 1 : 0), static_cast<uint32_t>(n), packet_signature(w, static_cast<uint32_t>(n))};
  s_hud_tags_used = 1;
  s_hud_stats.last_tag_frame = frame_now();
}

// ---- primitive roles -----------------------------------------------------
// A mod names a packet (by its address alone, no words read) as a HUD
// element on a side or as part of the world. A role holds for the frame it
// was given in and the two after. Roles are looked up by the key of the
// packet's header, in 4 slots from its home.
struct RoleTag {
  uint32_t key = 0, frame = 0;
  int8_t side = 0;
  uint8_t world = 0, valid = 0;
};
RoleTag s_roles[kTagSlots];
int s_roles_used = 0;
constexpr uint32_t kRoleProbes = 4;

RoleTag* role_slot(uint32_t addr) {
  if ((addr & 3u) || addr == 0xFFFFFFFCu) return nullptr;
  const uint32_t key = hook_packet_key(addr);
  RoleTag& t = tag_slot(s_roles, kTagSlots, key, kRoleProbes);
  if (!t.valid || t.key != key) t = {key, 0, 0, 0, 1};
  t.frame = frame_now();
  s_roles_used = 1;
  return &t;
}

// The role of the packet being drawn, by its header's key.
const RoleTag* current_role() {
  if (!s_roles_used) return nullptr;
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  if (src == kNoSource) return nullptr;
  const uint32_t key = hook_packet_key(src - 4);
  const uint32_t home = (key >> 2) & (kTagSlots - 1);
  for (uint32_t i = 0; i < kRoleProbes; ++i) {
    const RoleTag& t = s_roles[(home + i) & (kTagSlots - 1)];
    if (t.valid && t.key == key && frame_now() - t.frame <= 2) return &t;
  }
  return nullptr;
}

}  // namespace

bool role_world() {
  const RoleTag* r = current_role();
  return r && r->world;
}

// The explicit anchor side of the command being drawn, from its HUD tag.
bool explicit_hud_anchor(int* side, int* projected) {
  if (!s_hud_tags_used) return false;
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  const uint32_t n = g_gpu.gp0_words_needed;
  if (src == kNoSource || (src & 3u) || n < 1 || n > 12) return false;
  const uint32_t key = hook_packet_key(src);
  const uint32_t home = (key >> 2) & (kTagSlots - 1);
  for (uint32_t i = 0; i < 8; ++i) {
    const HudTag& t = s_hud_tags[(home + i) & (kTagSlots - 1)];
    if (!t.valid || t.key != key) continue;
    if (frame_now() - t.frame > 2) {
      ++s_hud_stats.stale;
      return false;
    }
    if (t.words != n || t.hash != packet_signature(g_gpu.gp0_cmd_buf, n)) {
      ++s_hud_stats.guard_mismatch;
      return false;
    }
    ++s_hud_stats.hit;
    s_hud_stats.last_hit_frame = frame_now();
    if (side) *side = t.side;
    if (projected) *projected = t.projected;
    return true;
  }
  return false;
}

namespace {

// ---- background layers ------------------------------------------------------
struct Bg2d {
  uint32_t layer_base = 0x800971F8u, ring_base = 0x800A21B8u, map_size_addr = 0x800CD338u,
           layer_stride_addr = 0x8008EC10u;
  uint32_t ring_cols = 64, layer_count = 3, layer_stride = 84, packet_cap = 1000;
  uint32_t native_cols = 21;
  int parent_links = 1;
  uint32_t host_base = 0, host_size = 0;
  int freshfix = 1;
  uint32_t refill_frame = 0xFFFFFFFFu;
  int refill_cols = 0;
} s_bg;

bool bg_gate() { return s_bg.host_size == 0 && native_wide_active() && display_width() <= 384; }

// The layer's left and right reveal: those of the view (the side offset
// each way unless a view is set and current). Layers with views of their
// own are not kept: nothing brackets a layer's packets in this system.
void layer_reveal(int* L, int* R) {
  const View v = view_current();
  *L = v.left;
  *R = v.right;
}

int16_t guest_half(uint32_t addr) { return static_cast<int16_t>(psx_read_half(addr) & 0xFFFFu); }
uint8_t guest_byte(uint32_t addr) { return static_cast<uint8_t>(psx_read_word(addr & ~3u) >> (8 * (addr & 3u))); }

void refill_all() {
  if (s_bg.host_size || !s_bg.freshfix || !native_wide_active() || display_width() > 384 || configured_offset() <= 0)
    return;
  s_bg.refill_cols = 0;
  const uint32_t cols_ring = s_bg.ring_cols ? s_bg.ring_cols : 64;
  for (uint32_t i = 0; i < s_bg.layer_count && i < 8; ++i) {
    const uint32_t base = s_bg.layer_base + i * s_bg.layer_stride;
    int s = guest_half(base + 10), v = guest_half(base + 14);
    const uint8_t parent = guest_byte(base + 82);
    if (s_bg.parent_links && !(parent & 0x80u) && (parent & 0x7Fu) < s_bg.layer_count) {
      const uint32_t pb = s_bg.layer_base + (parent & 0x7Fu) * s_bg.layer_stride;
      s += guest_half(pb + 10);
      v += guest_half(pb + 14);
    }
    int L, R;
    layer_reveal(&L, &R);
    const int c0 = -((L + 15) / 16), c1 = (R + 15) / 16 + static_cast<int>(s_bg.native_cols);
    const int vv = v - 16;
    const int rows = vv >= 0 ? 18 : 17;
    const int row0 = vv >= 0 ? ((vv & 0x1FF) / 16) : 0;
    const uint8_t first = guest_byte(base + 77), last = guest_byte(base + 78);
    const uint32_t stride = guest_byte(s_bg.layer_stride_addr);
    const uint32_t map_base = psx_read_word(0x1F800004u), tile_base = psx_read_word(0x1F800008u);
    const uint32_t map_size = static_cast<uint16_t>(psx_read_half(s_bg.map_size_addr));
    for (int c = c0; c < c1; ++c) {
      const int x = s + 16 * c;
      const uint32_t ring_col = static_cast<uint32_t>((x >= 0 ? x / 16 : (x - 15) / 16)) & (cols_ring - 1);
      auto ring_addr = [&](int ring_row) {
        return s_bg.ring_base + i * cols_ring * 64 + static_cast<uint32_t>(ring_row & 31) * cols_ring * 2 + ring_col * 2;
      };
      ++s_bg.refill_cols;
      if (x < 0) {
        for (int r = 0; r < rows; ++r) psx_host_write_half(ring_addr(row0 + r), 0);
        continue;
      }
      int block_col = x / 256;
      if (block_col < first) continue;
      if (block_col > last) {
        if (s >= (last + 1) * 256) continue;
        block_col -= last - first + 1;
      }
      if (!stride || !map_base || !tile_base) continue;
      for (int r = 0; r < rows; ++r) {
        const int ring_row = row0 + r;
        const int in_block = ring_row & 15;
        const int block_row = (ring_row & 31) / 16;
        const uint32_t block = guest_byte(map_base + i * map_size + static_cast<uint32_t>(block_row) * stride +
                                          static_cast<uint32_t>(block_col));
        const uint32_t tile = static_cast<uint16_t>(
            psx_read_half(tile_base + block * 512 + static_cast<uint32_t>(in_block) * 32 + ((x / 16) & 15) * 2));
        psx_host_write_half(ring_addr(ring_row), tile);
      }
    }
  }
}

// Once per frame: the fresh-column refill of the layers.
void bg_frame_step() {
  const uint32_t f = frame_now();
  if (s_bg.refill_frame == f) return;
  s_bg.refill_frame = f;
  view_sample_if_due();
  if (s_bg.freshfix && nw_offset() > 0) refill_all();
}

// The tables of this file as a render-pass checkpoint keeps them.
struct SavedTags {
  Tag tags[kTagSlots];
  HudTag hud[kTagSlots];
  BackgroundTag bg[kTagSlots];
  RoleTag roles[kTagSlots];
  int hud_used, bg_used, roles_used;
  uint32_t bg_frame;
  GpuWsTagStats hud_stats, bg_stats;
};
SavedTags s_saved_tags;

}  // namespace

void tag_roles_checkpoint(bool save) {
  SavedTags& k = s_saved_tags;
  if (save) {
    std::copy(s_tags, s_tags + kTagSlots, k.tags);
    std::copy(s_hud_tags, s_hud_tags + kTagSlots, k.hud);
    std::copy(s_bg_tags, s_bg_tags + kTagSlots, k.bg);
    std::copy(s_roles, s_roles + kTagSlots, k.roles);
    k.hud_used = s_hud_tags_used, k.bg_used = s_bg_tags_used, k.roles_used = s_roles_used;
    k.bg_frame = s_bg_tag_frame;
    k.hud_stats = s_hud_stats, k.bg_stats = s_bg_stats;
    return;
  }
  std::copy(k.tags, k.tags + kTagSlots, s_tags);
  std::copy(k.hud, k.hud + kTagSlots, s_hud_tags);
  std::copy(k.bg, k.bg + kTagSlots, s_bg_tags);
  std::copy(k.roles, k.roles + kTagSlots, s_roles);
  s_hud_tags_used = k.hud_used, s_bg_tags_used = k.bg_used, s_roles_used = k.roles_used;
  s_bg_tag_frame = k.bg_frame;
  s_hud_stats = k.hud_stats, s_bg_stats = k.bg_stats;
}

bool host_arena() { return s_bg.host_size != 0; }

// The wide target of the current drawing area: the local player's half
// while the split-screen local view is active (no target at all while that
// view is requested and the area is elsewhere), else the displayed
// picture's buffer when the area overlaps it, else one of the game's display
// buffers at the area's left edge; false for none.
bool wide_target(int* base) {
  if (local_viewport_draw_target(base)) return true;
  if (local_view_requested()) return false;
  const GpuState& s = g_gpu;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  if (!di.depth24 && !di.disabled && di.height) {
    const uint32_t h = di.height < 512 ? di.height : 512;
    if (s.draw_area_right >= di.display_x && s.draw_area_left < di.display_x + di.width &&
        s.draw_area_bottom >= di.display_y && s.draw_area_top < di.display_y + h) {
      *base = static_cast<int>(di.display_x);
      return true;
    }
  }
  int fb[4];
  const int n = gpu_ws_framebuffers(fb);
  for (int i = 0; i < n && i < 4; ++i)
    if (fb[i] == static_cast<int>(s.draw_area_left)) {
      *base = fb[i];
      return true;
    }
  return false;
}

bool prim_is_tagged() {
  if (g_cfg.mode == 0) return false;
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  if (src == kNoSource) return false;
  return tag_find(hook_packet_key(src - 4)) || tag_find(hook_packet_key(src));
}

// The squash anchor a tag gives the packet being drawn: its header's key
// first, then the command word's own.
bool tagged_anchor(int* anchor) {
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  if (src == kNoSource) return false;
  const Tag* t = tag_find(hook_packet_key(src - 4));
  if (!t) t = tag_find(hook_packet_key(src));
  if (!t) return false;
  *anchor = t->anchor;
  return true;
}

}  // namespace tav_gpu::ws

using namespace tav_gpu;
using namespace tav_gpu::ws;

extern "C" {

int g_ws_tex_edge_pct = 0;

void gpu_ws_tags_reset(void) {
  for (Tag& t : s_tags) t = Tag{};
  for (HudTag& t : s_hud_tags) t = HudTag{};
  for (BackgroundTag& t : s_bg_tags) t = BackgroundTag{};
  for (RoleTag& t : s_roles) t = RoleTag{};
  s_hud_tags_used = s_bg_tags_used = s_roles_used = 0;
  tag_kinds_reset();
}

void gpu_ws_tag_screen_prim(uint32_t addr, int mode) {
  if (g_cfg.mode == 0 || (addr & 3u) || addr == 0xFFFFFFFCu) return;
  const uint32_t key = hook_packet_key(addr);
  tag_slot(s_tags, kTagSlots, key) = {key, frame_now(), mode, 1};
  g_scene.last_tag = frame_now();
}

void gpu_ws_tag_hud_prim(uint32_t addr, int side) { tag_hud(addr, side, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int side) { tag_hud(addr, side, 1); }

void gpu_ws_tag_hud_primitive(uint32_t addr, int mode) {
  if (!hud_gate()) return;
  if (RoleTag* t = role_slot(addr)) t->side = static_cast<int8_t>(mode < 0 ? -1 : (mode > 0 ? 1 : 0));
}

void gpu_ws_tag_world_primitive(uint32_t addr, int flag) {
  if (!(g_cfg.mode == 2 && wide_aspect())) return;
  if (RoleTag* t = role_slot(addr)) t->world = flag ? 1 : 0;
}

void gpu_ws_tag_background_prim(uint32_t addr) {
  ++s_bg_stats.tag_calls;
  uint32_t w[12];
  const int n = g_cfg.mode == 2 && wide_aspect() ? packet_words(addr, w) : 0;
  const uint32_t op = n ? w[0] >> 24 : 0;
  const bool opaque_poly = op >= 0x20 && op <= 0x3F && !(op & 2u);
  if (n == 0 || !(opaque_poly || op == 0x64 || op == 0x65)) {
    ++s_bg_stats.tag_rejected;
    return;
  }
  const uint32_t key = hook_packet_key(addr + 4);
  tag_slot(s_bg_tags, kTagSlots, key) = {key, frame_now(), 1, static_cast<uint32_t>(n),
                                         packet_signature(w, static_cast<uint32_t>(n))};
  s_bg_tags_used = 1;
  s_bg_tag_frame = frame_now();
  s_bg_stats.last_tag_frame = frame_now();
}

int gpu_ws_background_requires_full_composite(void) {
  if (!(native_wide_active() && wide_aspect())) return 0;
  return s_bg_tags_used || g_cfg.nw_phase_backdrop || g_cfg.nw_flat_backdrop;
}

int ws_explicit_hud_anchor_ex(int* side, int* projected) { return explicit_hud_anchor(side, projected) ? 1 : 0; }

void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background) {
  if (hud) *hud = s_hud_stats;
  if (background) *background = s_bg_stats;
}
void gpu_ws_get_role_stats(GpuWsTagStats* hud, GpuWsTagStats* world) {
  if (hud) *hud = GpuWsTagStats{};
  if (world) *world = GpuWsTagStats{};
}

int psx_ws_prim_is_tagged(void) { return prim_is_tagged() ? 1 : 0; }

// The backdrop verdict of the primitive being drawn: 0, 1 backdrop, 2 a
// textured polygon whose edges native-wide presentation treats specially.
int psx_ws_prim_in_backdrop(void) {
  const uint32_t op = g_gpu.gp0_cmd_buf[0] >> 24;
  // A packet a mod names as part of the world is never backdrop.
  if (g_gpu.gp0_cmd_source_addr != kNoSource && role_world()) return 0;
  if (g_cfg.nw_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4u)) return 2;
  const uint32_t f = frame_now();
  if (g_cfg.nw_phase_backdrop) {
    if (g_scene.bg_phase_frame != f) {
      g_scene.bg_phase_frame = f;
      g_scene.bg_phase_over = 0;
      return 1;
    }
    return g_scene.bg_phase_over ? 0 : 1;
  }
  if (g_scene.bg_phase_frame != f) {
    g_scene.bg_phase_frame = f;
    g_scene.bg_phase_over = 0;
  } else if (g_scene.bg_phase_over) {
    return 0;
  }
  if (g_cfg.mode == 0 || g_gpu.gp0_cmd_source_addr == kNoSource) return 0;
  return prim_is_tagged() ? 1 : 0;
}

// ---- the renderers' backdrop stretch -----------------------------------------

int g_ws_bd_phase_thresh = 24;
static constexpr GpuWsStretchStats kNoStretchStats = {0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0};
static GpuWsStretchStats s_stretch_stats = kNoStretchStats;

// The counters are bumped wherever a renderer draws (the OpenGL render
// thread among them) and read by the debug server: one lock keeps each
// update whole.
static std::mutex s_stretch_stats_lock;

void gpu_ws_backdrop_stretch_stats_reset(void) {
  std::lock_guard<std::mutex> hold(s_stretch_stats_lock);
  s_stretch_stats = kNoStretchStats;
}
void gpu_ws_backdrop_stretch_stats_get(GpuWsStretchStats* out) {
  std::lock_guard<std::mutex> hold(s_stretch_stats_lock);
  *out = s_stretch_stats;
}

static GpuWsBackdropAsk ask_with(int gate, int edges) {
  GpuWsBackdropAsk a;
  a.gate = gate, a.edges = edges;
  a.pct = g_ws_bd_stretch_pct, a.thresh = g_ws_bd_phase_thresh, a.edge_pct = g_ws_tex_edge_pct;
  a.src = g_gpu.gp0_cmd_source_addr;
  return a;
}

// The OpenGL renderer's gate: with the stretch on, an untextured primitive
// is backdrop while the flat backdrop is configured; in phase mode the
// engine's verdict decides; otherwise a primitive the engine has not
// tagged as widened is backdrop when its vertices lie within the threshold
// of the display buffer's columns (decided where the surface is known).
GpuWsBackdropAsk gpu_ws_backdrop_ask(int textured) {
  if (!g_ws_bd_stretch_on) return ask_with(0, 1);
  if (!textured && g_cfg.nw_flat_backdrop) return ask_with(1, 1);
  if (g_ws_bd_phase_mode) return ask_with(psx_ws_prim_in_backdrop(), 1);
  return ask_with(prim_is_tagged() ? 0 : -1, 1);
}

// The software rasteriser's: the engine's verdict alone, a textured edge
// stretched like any backdrop.
GpuWsBackdropAsk gpu_ws_backdrop_ask_raster(void) {
  return ask_with(g_ws_bd_stretch_on ? psx_ws_prim_in_backdrop() : 0, 0);
}

GpuWsStretch gpu_ws_backdrop_stretch_by(const GpuWsBackdropAsk* a, const int* xs, int n, int target, int base,
                                        int wide_w, int off) {
  GpuWsStretch st{0, 1.0f, 0.0f, 0.0f};
  const int inner = wide_w - 2 * off;
  if (!a->gate || wide_w <= 0 || inner <= 0) return st;
  int gate = a->gate;
  if (gate < 0) {
    gate = 1;
    for (int i = 0; i < n; ++i)
      if (xs[i] < base - a->thresh || xs[i] > base + inner + a->thresh) gate = 0;
    if (!gate) return st;
  }
  const float factor = a->pct > 0 ? a->pct / 100.0f : static_cast<float>(wide_w) / static_cast<float>(inner);
  st.on = 1;
  st.c = static_cast<float>(base) + static_cast<float>(inner) * 0.5f;
  st.f = factor;
  if (gate == 2 && a->edges) {
    // The band of half the surface's width over the edge scale keeps its
    // place; beyond it the picture spreads by that scale.
    st.f = a->edge_pct > 0 ? a->edge_pct / 100.0f : factor;
    st.h = static_cast<float>(wide_w) * 0.5f / st.f;
  }
  std::lock_guard<std::mutex> hold(s_stretch_stats_lock);
  GpuWsStretchStats& k = s_stretch_stats;
  ++k.prims;
  if (gate == 2 || factor != 1.0f) {
    ++k.applied;
    k.cur = target, k.base = base, k.wide_w = wide_w, k.off = off;
    if (a->src != kNoSource) {
      const uint32_t s = a->src & 0x1FFFFFFFu;
      if (s < k.src_lo) k.src_lo = s;
      if (s > k.src_hi) k.src_hi = s;
    }
  }
  return st;
}

float gpu_ws_stretch_x(const GpuWsStretch* st, float x) {
  if (!st->on) return x;
  if (st->h <= 0.0f) return st->c + (x - st->c) * st->f;
  const float l = st->c - st->h, r = st->c + st->h;
  if (x < l) return l + (x - l) * st->f;
  if (x > r) return r + (x - r) * st->f;
  return x;
}

// ---- draw bounds and the wide target ----------------------------------------

static bool wide_draw_target() {
  int base;
  return native_wide_active() && wide_target(&base);
}

void gpu_ws_draw_x_bounds(int* left, int* right) {
  const GpuState& s = g_gpu;
  int l = static_cast<int>(s.draw_area_left), r = static_cast<int>(s.draw_area_right);
  if (g_cfg.mode == 2 && wide_draw_target()) {
    const int off = nw_offset();
    if (off > 0) {
      // The view's shift moves the picture over the surface: a packet may
      // show that much further out on the side it opens.
      const int vx = view_packet().shift;
      const int L = static_cast<int>(s.draw_area_left);
      const int ll = L - off - (vx > 0 ? vx : 0);
      if (ll < l) l = ll;
      const int rr = L + display_width() + off - 1 - (vx < 0 ? vx : 0);
      if (rr > r) r = rr;
    }
  }
  *left = l;
  *right = r;
}

void gpu_ws_sync_target(void) {
  if (!native_wide_active()) {
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    return;
  }
  const int off = configured_offset();
  gr_wide_configure(display_width() + 2 * off, off);
  int base;
  if (wide_target(&base)) gr_wide_set_target(base);
  else gr_wide_disable_target();
}

// ---- per-primitive transforms -------------------------------------------------

static int hud_shift_by_thirds(int x, int w);

// The shift of a HUD item whose box starts at x, w wide: none for a world
// packet over a host-drawn background; a packet's HUD role moves it to its
// side of the picture whatever the view's shift; then its explicit anchor
// tag (unless the caller has asked already), else the third its box lies
// in.
static int hud_shift(int x, int w, bool ask_anchor) {
  if (!native_wide_active()) return 0;
  if (host_arena() && role_world()) return 0;
  const int O = configured_offset();
  if (O <= 0) return 0;
  if (const RoleTag* r = current_role(); r && r->side) return O * r->side - view_current().shift;
  int side = 0;
  if (ask_anchor && s_hud_tags_used && explicit_hud_anchor(&side, nullptr)) {
    const int off = nw_offset();
    return off < 1 ? 0 : (side < 0 ? -off : (side > 0 ? off : 0));
  }
  return hud_shift_by_thirds(x, w);
}

int gpu_ws_nw_hud_shift(int x, int w) { return hud_shift(x, w, true); }

static int hud_shift_by_thirds(int x, int w) {
  const int O = configured_offset();
  if (!g_cfg.nw_hud_corners) {
    const uint32_t src = g_gpu.gp0_cmd_source_addr;
    if (src == kNoSource) return 0;
    const uint32_t a = src & kPhys;
    if (!(g_cfg.nw_left_hud_lo < g_cfg.nw_left_hud_hi && a >= g_cfg.nw_left_hud_lo && a < g_cfg.nw_left_hud_hi))
      return 0;
  }
  if (g_cfg.anchor_addr && !g_cfg.nw_hud_tag_rects && prim_is_tagged()) return 0;
  const int D = display_width(), X = draw_origin_x();
  if (D <= 0) return 0;
  const int anchor = ws_ui_anchor_for_bounds(x - X, w, D);
  return anchor == 0 ? -O : (anchor == D ? O : 0);
}

void gpu_ws_nw_hud_shift_vertices(int* xs, int count) {
  if (g_cfg.mode != 2 || count <= 0) return;
  int side = 0;
  if (s_hud_tags_used && native_wide_active() && explicit_hud_anchor(&side, nullptr)) {
    const int off = nw_offset();
    if (off >= 1 && side != 0)
      for (int i = 0; i < count; ++i) xs[i] += side * off;
    return;
  }
  if (g_cfg.anchor_addr) return;
  int lo = xs[0], hi = xs[0];
  for (int i = 1; i < count; ++i) {
    if (xs[i] < lo) lo = xs[i];
    if (xs[i] > hi) hi = xs[i];
  }
  const int s = hud_shift(lo, hi - lo, false);
  if (s)
    for (int i = 0; i < count; ++i) xs[i] += s;
}

int gpu_ws_nw_backdrop_stretch_quad(int* xs, const int* ys) {
  if (!g_cfg.nw_backdrop || !native_wide_active()) return 0;
  const int off = nw_offset() & 0x7FFFFFFF;
  if (off < 1) return 0;
  const int X = draw_origin_x(), D = display_width();
  int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
  for (int i = 1; i < 4; ++i) {
    x0 = xs[i] < x0 ? xs[i] : x0;
    x1 = xs[i] > x1 ? xs[i] : x1;
    y0 = ys[i] < y0 ? ys[i] : y0;
    y1 = ys[i] > y1 ? ys[i] : y1;
  }
  if (x0 > X + 24 || x1 < X + D - 24 || y1 - y0 < 64) return 0;
  for (int i = 0; i < 4; ++i) {
    const bool side = xs[i] - x0 <= 24 || x1 - xs[i] <= 24;
    const bool edge = ys[i] - y0 <= 24 || y1 - ys[i] <= 24;
    if (!side || !edge) return 0;
  }
  const int A = D + 2 * off, c = X + D / 2;
  for (int i = 0; i < 4; ++i) {
    const int64_t d = xs[i] - c;
    const int64_t n = static_cast<int64_t>(A) * d;
    xs[i] = static_cast<int>(c + (d >= 0 ? (n + D / 2) / D : (n - D / 2) / D));
  }
  return 1;
}

// A flat rectangle covering the displayed picture widens over the margins.
int gpu_ws_nw_widen_full_rect(int* x, int y, int* w, int h) {
  if (g_cfg.mode != 2 || !native_wide_active()) return 0;
  const int X = draw_origin_x(), D = display_width();
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int H = di.height ? static_cast<int>(di.height) : 240;
  if (!(*x <= X && *x + *w >= X + D && y <= 0 && y + h >= H)) return 0;
  const int off = nw_offset();
  *x -= off;
  *w += 2 * off;
  return 1;
}

// A fill of a display buffer also clears the wide surface's rows.
void gpu_ws_note_fill(int x, int y, int h, uint32_t colour15) {
  if (g_cfg.mode != 2 || !native_wide_active()) return;
  int fb[4];
  const int n = gpu_ws_framebuffers(fb);
  for (int i = 0; i < n && i < 4; ++i)
    if (fb[i] == x) {
      gr_wide_clear(x, y, h, colour15 & 0x7FFFu);
      return;
    }
}

// GP0 bookkeeping before a command runs: the frame's 3D phase and the count
// of polygons reaching far beyond the 4:3 screen.
void gpu_ws_pre_dispatch(uint32_t op) {
  const uint32_t f = frame_now();
  if (g_scene.bg_phase_frame != f) {
    g_scene.bg_phase_frame = f;
    g_scene.bg_phase_over = 0;
  }
  if (op >= 0x30 && op <= 0x3F) {
    g_scene.bg_phase_over = 1;
    g_scene.last_3d = f;
  }
  view_pre_dispatch(op);
  // A world packet over a host-drawn 2D background may be placed with the
  // full 16-bit x range.
  g_vertex_x16 = host_arena() && native_wide_active() && role_world() ? 1 : 0;
  if (op < 0x20 || op > 0x3F || prim_is_tagged()) return;
  const uint32_t stride = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
  const int verts = (op & 8) ? 4 : 3;
  int lo = 0, hi = 0;
  for (int k = 0; k < verts; ++k) {
    const uint32_t w = g_gpu.gp0_cmd_buf[1 + k * stride];
    const int x = static_cast<int>(static_cast<int32_t>(w << 21) >> 21);
    lo = k == 0 || x < lo ? x : lo;
    hi = k == 0 || x > hi ? x : hi;
  }
  if (lo >= -24 && hi <= display_width() + 24) return;
  Scene& sc = g_scene;
  if (sc.ovh_frame != f) {
    sc.ovh_prev = sc.ovh_frame == f - 1 ? sc.ovh_count : 0;
    sc.ovh_frame = f;
    sc.ovh_count = 1;
    return;
  }
  if (++sc.ovh_count > 3 && sc.last_ovh != f) {
    if (sc.last_ovh == f - 1) sc.sust_ovh = f;
    sc.last_ovh = f;
  }
}

// ---- background layers --------------------------------------------------------

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
  s_bg.layer_base = layer_base;
  s_bg.ring_base = ring_base;
  s_bg.map_size_addr = map_size_addr;
  s_bg.layer_stride_addr = layer_stride_addr;
  s_bg.ring_cols = ring_cols;
  s_bg.layer_count = layer_count;
  s_bg.layer_stride = layer_struct_stride;
  s_bg.packet_cap = packet_cap;
}
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
  s_bg.host_base = base & kPhys;
  s_bg.host_size = size >= 32 && (s_bg.host_base & 31u) == 0 ? size : 0;
}
void gpu_ws_bg2d_set_parent_links(int on) { s_bg.parent_links = on != 0; }
void gpu_ws_strm_set_freshfix(int on) { s_bg.freshfix = on != 0; }
int gpu_ws_strm_freshfix_get(void) { return s_bg.freshfix; }
int gpu_ws_strm_refill_cols(void) { return s_bg.refill_cols; }
void psx_ws_strm_bg_refill_all(void) { refill_all(); }

int32_t psx_ws_bg2d_startx(int32_t value) {
  if (!bg_gate()) return value;
  int L, R;
  layer_reveal(&L, &R);
  return L > 0 ? value - ((L + 15) & ~15) : value;
}
int32_t psx_ws_bg2d_stream_left(int32_t value) { return psx_ws_bg2d_startx(value); }
int32_t psx_ws_bg2d_stream_right(int32_t value) {
  if (!bg_gate()) return value;
  int L, R;
  layer_reveal(&L, &R);
  return value + ((R + 15) / 16) * 16;
}
int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask) {
  if (!bg_gate()) return column;
  bg_frame_step();
  int L, R;
  layer_reveal(&L, &R);
  const int32_t c = L > 0 ? column - (L + 15) / 16 : column;
  return mask < 0 ? c : (c & mask);
}
int32_t psx_ws_bg2d_cols(int32_t n) {
  if (!bg_gate()) return n;
  bg_frame_step();
  s_bg.native_cols = static_cast<uint32_t>(n);
  int L, R;
  layer_reveal(&L, &R);
  return n + (L > 0 ? (L + 15) / 16 : 0) + (R + 15) / 16;
}
int psx_ws_bg2d_undercap(int32_t i, int32_t bound) {
  if (!bg_gate()) return i < bound ? 1 : 0;
  int L, R;
  layer_reveal(&L, &R);
  const bool extra = L > 0 || R > 0;
  return i < (extra ? static_cast<int32_t>(s_bg.packet_cap) : bound) ? 1 : 0;
}

}  // extern "C"

