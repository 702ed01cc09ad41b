// GP0 command stream, drawing commands and GP1 display control.
//
// GP0 states: 0 idle (next word is a command), 1 collecting parameters,
// 2 CPU-to-VRAM pixel data, 3 monochrome polyline, 4 shaded polyline.
// Words arriving in states 1-4 are never decoded as commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu_internal.h"
#include "core/exceptions.h"
#include "psx_cpu.h"
#include "base/fatal.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "base/log.h"
#include "gpu/sw_renderer.h"
#include "widescreen_internal.h"

namespace tav_gpu {
namespace {

// Turns a stream of 32-bit words into renderer calls and keeps the drawing and display state in
// g_gpu. GP0 words pass through write_gp0_body, which collects a command in gp0_cmd_buf until the
// opcode table's word count is met, then gp0_execute_command runs the table's handler. Handlers
// read that shared buffer, apply widescreen transforms and the drawing offset, test against the
// drawing area and call the gr_ functions. Uploads and polylines stay inside the state machine
// until their data ends. Whole list nodes take a shorter route to the same handlers, and GP1 words
// act at once on display and transfer state.
constexpr uint32_t kPolyTerminatorMask = 0xF000F000u;
// A polyline ends on a word whose bits 12-15 and 28-31 both hold 5; the other bits are ignored.
// For example 0x55555555 and 0x50005000 both end it, since either one masked with 0xF000F000 gives
// 0x50005000.
constexpr uint32_t kPolyTerminator = 0x50005000u;

int s_strict_commands = 0;
// The two s_logged flags limit the log to one line each, so a game that repeats an ignored command
// every frame does not flood it.
bool s_logged_gp0_1f = false;
bool s_logged_gp1_unknown = false;

// Switches of the perspective preparation (not saved).
int s_texture_correction_enabled = 0;
uint64_t s_texcorr[5];  // calls, applied, disabled, no source, failed

// Shaded-quad capture (debug server).
int s_sq_armed = 0;
// Next free slot in s_sq_buf. It stays within 0 to 32, and arming a new capture sets it back to 0.
int s_sq_count = 0;
GpuShadedQuadCapture s_sq_buf[32];

// Framebuffer x positions seen by GP1 05h, oldest first (the widescreen
// engine recognises the game's display buffers by them).
int s_fb_base[4];
// Used entries in s_fb_base, from 0 to 4. Once it reaches 4 it stays there and new positions push
// the oldest out.
int s_fb_n = 0;

// Staging copy of the last uploaded rectangle (row stride = its width).
uint16_t s_vram_write_pixels[1024 * 512];

// ---------------------------------------------------------------------------
// Word decoding helpers.

struct Vtx {
  int x, y;
};

// Sign-extends the low 11 bits by moving bit 10 into the sign position and shifting back
// arithmetically, so bits above 10 drop out. 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives
// -1.
inline int sext11(uint32_t v) { return static_cast<int>(static_cast<int32_t>(v << 21) >> 21); }

// A world packet over a host-drawn 2D background carries a 16-bit x.
inline Vtx parse_vertex(uint32_t w) {
  // Normally x has 11 bits, from -1024 to 1023. With the 16-bit flag on, the whole low half is the
  // signed x, so 0x0500 stays 1280 where the 11-bit reading would give -768. The y coordinate
  // keeps 11 bits in both cases.
  const int x = __builtin_expect(ws::g_vertex_x16, 0) ? static_cast<int16_t>(w & 0xFFFF) : sext11(w & 0x7FF);
  return {x, sext11((w >> 16) & 0x7FF)};
}

// Keeps the top five bits of each 8-bit channel, lowest channel first. 0x80FF40 gives 8, 31 and
// 16, packed as 8 | 31 << 5 | 16 << 10 = 0x43E8. Bits 24-31 are ignored, so a command word can be
// passed with its opcode still in place.
inline uint16_t to15(uint32_t c) {
  return static_cast<uint16_t>(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10);
}

inline uint32_t cmd(int i) { return g_gpu.gp0_cmd_buf[i]; }
// Bits 25 and 24 of the command word are opcode bits: the first asks for semi-transparency, the
// second for the texture without colour modulation. Both are read from cmd(0), so they hold only
// while the command is still in the buffer.
inline uint32_t semi_bit() { return (cmd(0) >> 25) & 1; }
inline uint32_t raw_bit() { return (cmd(0) >> 24) & 1; }

// The palette position sits in the upper half of a primitive's first texture word: six bits of x
// in steps of 16 and nine bits of y. An upper half of 0x7C10 gives x = 0x10 << 4 = 256 and y =
// 0x7C10 >> 6 = 496.
inline int clut_x_of(uint32_t texword) { return static_cast<int>(((texword >> 16) & 0x3F) << 4); }
inline int clut_y_of(uint32_t texword) { return static_cast<int>((texword >> 22) & 0x1FF); }

// Packs the current page fields into the same nine-bit layout that apply_polygon_page returns.
// Rectangles need this because their words carry no page: they use whatever the last draw mode
// command or textured polygon left behind.
int env_texpage() {
  const GpuState& s = g_gpu;
  return static_cast<int>(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 |
                          s.texpage_colors << 7);
}

// A textured polygon's page (second texture word, bits 16-31) updates the
// environment before any test, so a rejected polygon still changes it.
int apply_polygon_page(uint32_t texword) {
  uint32_t page = texword >> 16;
  GpuState& s = g_gpu;
  s.texpage_x = page & 15;
  s.texpage_y = (page >> 4) & 1;
  s.semi_transparency = (page >> 5) & 3;
  s.texpage_colors = (page >> 7) & 3;
  return static_cast<int>(page & 0x1FF);
}

// Tests the spread of the vertices, not their position: x from -512 to 511 spans 1023 and passes,
// while -512 to 512 spans 1024 and drops the triangle. Callers pass the raw vertices before any
// widescreen transform, so stretching or squashing a primitive cannot change which ones are
// dropped.
bool triangle_rejected(Vtx a, Vtx b, Vtx c) {
  int minx = std::min({a.x, b.x, c.x}), maxx = std::max({a.x, b.x, c.x});
  int miny = std::min({a.y, b.y, c.y}), maxy = std::max({a.y, b.y, c.y});
  return maxx - minx > 1023 || maxy - miny > 511;
}

// Must run after the widescreen transforms, which work on the coordinates as the game sent them,
// and before the drawing area tests, which work on VRAM positions.
void add_offset(Vtx* v, int n) {
  for (int i = 0; i < n; ++i) {
    v[i].x += g_gpu.draw_offset_x;
    v[i].y += g_gpu.draw_offset_y;
  }
}

// Native wide: the game's own drawing area widened over the wide target's
// margins; otherwise the drawing area.
inline void x_bounds(int* left, int* right) {
  if (__builtin_expect(ws::g_cfg.mode == 2, 0)) return gpu_ws_draw_x_bounds(left, right);
  *left = static_cast<int>(g_gpu.draw_area_left);
  *right = static_cast<int>(g_gpu.draw_area_right);
}

// The widescreen transforms of a primitive's raw vertices: the native-wide
// HUD shift (the widescreen engine moves HUD elements towards the edges of
// the wide picture).
inline void ws_shift(Vtx* v, int n) {
  // The local array holds four values, so n must not exceed 4. Only x is handed over and written
  // back; y is left alone by this transform.
  if (__builtin_expect(ws::g_cfg.mode != 2, 1)) return;
  int xs[4];
  for (int i = 0; i < n; ++i) xs[i] = v[i].x;
  gpu_ws_nw_hud_shift_vertices(xs, n);
  for (int i = 0; i < n; ++i) v[i].x = xs[i];
}
// Squash mode: interface primitives narrowed back towards their anchors
// (the presentation stretches the whole frame).
inline void ws_squash(Vtx* v, int n) {
  if (__builtin_expect(ws::g_cfg.mode != 1, 1)) return;
  int32_t xs[4], ys[4];
  for (int i = 0; i < n; ++i) xs[i] = v[i].x, ys[i] = v[i].y;
  // Three vertices go through the transform for part of a shape and any other count through the
  // quad transform, which gets all four array entries. Callers therefore pass exactly 3 or 4.
  if (n == 3) ws_auto_ui_transform_part(xs, ys);
  else ws_auto_ui_transform_quad(xs, ys);
  for (int i = 0; i < n; ++i) v[i].x = xs[i], v[i].y = ys[i];
}
// A tagged packet squashed about its tag's anchor.
inline void ws_squash_tagged(Vtx* v, int n) {
  if (__builtin_expect(ws::g_cfg.mode != 1, 1)) return;
  int32_t a;
  if (!ws_tagged_anchor(&a)) return;
  const int64_t num = ws::g_cfg.xnum, den = ws::g_cfg.xden;
  for (int i = 0; i < n; ++i) {
    const int64_t d = v[i].x - a;
    // Scales the distance from the anchor by xnum / xden and rounds half away from zero, so both
    // sides of the anchor move alike. With 3/4 and anchor 160, d = 10 gives (30 + 2) / 4 = 8 and x
    // = 168, while d = -10 gives -8 and x = 152. Without the sign test the left side would round
    // differently from the right.
    v[i].x = static_cast<int>(a + (num * d + (d >= 0 ? den / 2 : -(den / 2))) / den);
  }
}
// Native wide: a quad's widescreen tags (screen mask, radial mask, reveal
// edges); true when one handled it, so that no other transform applies.
inline bool ws_quad_tags(Vtx* v, bool textured) {
  if (__builtin_expect(ws::g_cfg.mode != 2, 1)) return false;
  int xs[4], ys[4];
  for (int i = 0; i < 4; ++i) xs[i] = v[i].x, ys[i] = v[i].y;
  // For a textured quad only the answer is used: v keeps its coordinates even when the result is
  // true, and the caller then just skips its other transforms. The untextured path below does
  // write the moved vertices back.
  if (textured) return ws::textured_quad_reveal(xs, ys);
  if (!ws::flat_quad_tags(xs, ys)) return false;
  for (int i = 0; i < 4; ++i) v[i].x = xs[i], v[i].y = ys[i];
  return true;
}
// A shaded quad tagged as a radial mask is scaled about the centre.
inline bool ws_radial(Vtx* v) {
  if (__builtin_expect(ws::g_cfg.mode != 2, 1)) return false;
  int xs[4], ys[4];
  for (int i = 0; i < 4; ++i) xs[i] = v[i].x, ys[i] = v[i].y;
  if (!ws::radial_mask_transform(xs, ys)) return false;
  for (int i = 0; i < 4; ++i) v[i].x = xs[i], v[i].y = ys[i];
  return true;
}
// A full-screen backdrop quad stretched over the wide picture.
inline void ws_backdrop(Vtx* v) {
  if (__builtin_expect(ws::g_cfg.mode != 2, 1)) return;
  int xs[4], ys[4];
  for (int i = 0; i < 4; ++i) xs[i] = v[i].x, ys[i] = v[i].y;
  if (gpu_ws_nw_backdrop_stretch_quad(xs, ys))
    for (int i = 0; i < 4; ++i) v[i].x = xs[i];
}

// Bounding box wholly outside the drawing area (touching counts as inside).
bool draw_area_out_bbox(const Vtx* v, int n) {
  // The edges are inclusive, because right and bottom name the last pixel inside the area. With an
  // area from 0 to 319, a box whose smallest x is 319 is kept and one starting at 320 is dropped.
  // It expects vertices with the drawing offset already added.
  int minx = v[0].x, maxx = v[0].x, miny = v[0].y, maxy = v[0].y;
  for (int i = 1; i < n; ++i) {
    minx = std::min(minx, v[i].x);
    maxx = std::max(maxx, v[i].x);
    miny = std::min(miny, v[i].y);
    maxy = std::max(maxy, v[i].y);
  }
  const GpuState& s = g_gpu;
  int left, right;
  x_bounds(&left, &right);
  return maxx < left || minx > right || maxy < static_cast<int>(s.draw_area_top) ||
         miny > static_cast<int>(s.draw_area_bottom);
}

bool draw_area_out_rect(int x, int y, int w, int h) {
  const GpuState& s = g_gpu;
  int left, right;
  x_bounds(&left, &right);
  // Here x + w is one past the last covered pixel, hence <= on the left and top but > on the right
  // and bottom. With left = 0, a rectangle at x = -8 of width 8 covers -8 to -1, and -8 + 8 = 0
  // counts as outside.
  return x + w <= left || x > right || y + h <= static_cast<int>(s.draw_area_top) ||
         y > static_cast<int>(s.draw_area_bottom);
}

void set_semi() { gr_set_semi_transparency(static_cast<int>(semi_bit()), static_cast<int>(g_gpu.semi_transparency)); }

// The precise state of one triangle: the words at w0-w2 drawn at a, b, c.
void precise(int w0, int w1, int w2, Vtx a, Vtx b, Vtx c) {
  // The first three arguments are positions in gp0_cmd_buf, not words. They must be given in the
  // same order as the vertices a, b and c, because each index ties a drawn position to the packet
  // word it came from.
  const int xs[3] = {a.x, b.x, c.x}, ys[3] = {a.y, b.y, c.y};
  prepare_precise_triangle(w0, w1, w2, xs, ys);
}

void display_size(int* w, int* h) {
  GpuDisplayInfo di;
  // A reported height of 0 is replaced by 240, so the full-picture test in exec_mono_quad is not
  // met by a quad of almost no height.
  gpu_get_display_info(&di);
  *w = static_cast<int>(di.width);
  *h = di.height ? static_cast<int>(di.height) : 240;
}

void unimplemented(uint32_t op) {
  if (s_strict_commands) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, cmd(0));
    psx_fatal_halt(msg);
  }
  // GP0 1Fh asks for the GPU interrupt, which no game relies on; a stray one
  // must not end the session.
  if (!s_logged_gp0_1f) {
    s_logged_gp0_1f = true;
    psx_log_problem("tavrun: GPU GP0 unimplemented command 0x%02X (word 0x%08X) ignored", op, cmd(0));
  }
}

// ---------------------------------------------------------------------------
// Command handlers. Each reads gp0_cmd_buf.

void exec_nop() {}

// The fill works in blocks of 16 pixels: x is rounded down by the 0x3F0 mask and the width rounded
// up, so a width of 1 fills 16, 0x3F1 fills 1024, and 0 stays 0. The position goes to the renderer
// without the drawing offset, and no drawing area test is made here.
void exec_fill() {
  uint16_t c = to15(cmd(0));
  int x = static_cast<int>(cmd(1) & 0x3F0), y = static_cast<int>((cmd(1) >> 16) & 0x1FF);
  int w = static_cast<int>(((cmd(2) & 0x3FF) + 15) & ~15u), h = static_cast<int>((cmd(2) >> 16) & 0x1FF);
  gr_fill_rect(x, y, w, h, c);
  if (ws::g_cfg.mode == 2) gpu_ws_note_fill(x, y, h, c);
  hook_timeline(9, cmd(1) & 0x01FF03F0u, static_cast<uint32_t>(w) | (cmd(2) & 0x01FF0000u));
}

// The order shown here is shared by the polygon handlers: size test on raw vertices, widescreen
// transforms, drawing offset, drawing area test, then renderer state and the draw itself. The
// blend and precise state describe the next primitive, so they are set only once it is known to be
// drawn.
void exec_flat_triangle() {
  Vtx v[3] = {parse_vertex(cmd(1)), parse_vertex(cmd(2)), parse_vertex(cmd(3))};
  if (triangle_rejected(v[0], v[1], v[2])) return;
  ws_squash(v, 3);
  ws_shift(v, 3);
  add_offset(v, 3);
  if (draw_area_out_bbox(v, 3)) return;
  set_semi();
  precise(1, 2, 3, v[0], v[1], v[2]);
  gr_draw_flat_triangle(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, to15(cmd(0)));
}

// Colours and vertices alternate, the first colour being the command word itself: colours in words
// 0, 2 and 4, vertices in 1, 3 and 5. precise gets the vertex positions 1, 3, 5 to match.
void exec_gouraud_triangle() {
  Vtx v[3] = {parse_vertex(cmd(1)), parse_vertex(cmd(3)), parse_vertex(cmd(5))};
  if (triangle_rejected(v[0], v[1], v[2])) return;
  ws_squash(v, 3);
  ws_shift(v, 3);
  add_offset(v, 3);
  if (draw_area_out_bbox(v, 3)) return;
  set_semi();
  precise(1, 3, 5, v[0], v[1], v[2]);
  gr_draw_gouraud_triangle(v[0].x, v[0].y, to15(cmd(0)), v[1].x, v[1].y, to15(cmd(2)), v[2].x,
                           v[2].y, to15(cmd(4)));
}

void exec_textured_triangle() {
  Vtx v[3] = {parse_vertex(cmd(1)), parse_vertex(cmd(3)), parse_vertex(cmd(5))};
  // The page comes from the second vertex's texture word and the palette from the first one's.
  // This line must stay ahead of the rejection test, since later rectangles use the page even when
  // this triangle is not drawn.
  int page = apply_polygon_page(cmd(4));
  if (triangle_rejected(v[0], v[1], v[2])) return;
  ws_squash(v, 3);
  ws_shift(v, 3);
  add_offset(v, 3);
  if (draw_area_out_bbox(v, 3)) return;
  setup_textured_draw(cmd(0) & 0xFFFFFF, semi_bit(), raw_bit());
  precise(1, 3, 5, v[0], v[1], v[2]);
  prepare_texture_triangle(1, 3, 5);
  uint32_t t0 = cmd(2), t1 = cmd(4), t2 = cmd(6);
  gr_draw_textured_triangle(v[0].x, v[0].y, t0 & 0xFF, (t0 >> 8) & 0xFF, v[1].x, v[1].y, t1 & 0xFF,
                            (t1 >> 8) & 0xFF, v[2].x, v[2].y, t2 & 0xFF, (t2 >> 8) & 0xFF,
                            clut_x_of(t0), clut_y_of(t0), page);
}

// Each vertex takes three words in the order colour, position, texture coordinates, so positions
// are words 1, 4 and 7. The raw-texture bit goes along with the draw call and the three colours
// are passed per vertex, which is why only the blend state is set up here and not
// setup_textured_draw.
void exec_shaded_textured_triangle() {
  Vtx v[3] = {parse_vertex(cmd(1)), parse_vertex(cmd(4)), parse_vertex(cmd(7))};
  int page = apply_polygon_page(cmd(5));
  if (triangle_rejected(v[0], v[1], v[2])) return;
  ws_squash(v, 3);
  ws_shift(v, 3);
  add_offset(v, 3);
  if (draw_area_out_bbox(v, 3)) return;
  // A mod may give the packet a texture bank of its own; only the OpenGL
  // renderer can sample one, and without it the triangle is not drawn.
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  const int bank = g_hooks && g_hooks->mod_texture_packet_bank
                       ? g_hooks->mod_texture_packet_bank(src, g_gpu.gp0_cmd_buf, 9)
                       : 0;
  if (bank && (gr_backend() != 1 || !g_hooks->gl_select_texture_bank ||
               !g_hooks->gl_select_texture_bank(bank)))
    return;
  set_semi();
  precise(1, 4, 7, v[0], v[1], v[2]);
  prepare_texture_triangle(1, 4, 7);
  // Runs after precise and prepare_texture_triangle because it replaces the positions and weights
  // they set. If the hook has nothing for this packet, their result stands.
  if (bank && g_hooks->mod_texture_packet_precision) {
    float wts[3], pos[6];
    if (g_hooks->mod_texture_packet_precision(src, wts, pos)) {
      // Converts to 16.16 fixed point after adding the drawing offset, because these positions
      // bypass add_offset. A position of 10.5 with offset 160 gives 170.5 * 65536 = 11173888.
      auto fx = [](float p, int off) { return static_cast<int>((p + static_cast<float>(off)) * 65536.0); };
      const int ox = g_gpu.draw_offset_x, oy = g_gpu.draw_offset_y;
      gr_set_precise_triangle(1, fx(pos[0], ox), fx(pos[1], oy), fx(pos[2], ox), fx(pos[3], oy),
                              fx(pos[4], ox), fx(pos[5], oy));
      gr_set_perspective_triangle(1, wts[0], wts[1], wts[2]);
    }
  }
  uint32_t t0 = cmd(2), t1 = cmd(5), t2 = cmd(8);
  gr_draw_shaded_textured_triangle(
      v[0].x, v[0].y, t0 & 0xFF, (t0 >> 8) & 0xFF, cmd(0) & 0xFFFFFF, v[1].x, v[1].y, t1 & 0xFF,
      (t1 >> 8) & 0xFF, cmd(3) & 0xFFFFFF, v[2].x, v[2].y, t2 & 0xFF, (t2 >> 8) & 0xFF,
      cmd(6) & 0xFFFFFF, clut_x_of(t0), clut_y_of(t0), page, static_cast<int>(raw_bit()));
  // Puts the selection back to 0, the value that means no bank here. Otherwise the following
  // primitives would go on sampling from this packet's bank.
  if (bank) g_hooks->gl_select_texture_bank(0);
}

// Expects the packet order of a quad, where vertices 0 and 1 share one row and 2 and 3 the other.
// Mirrored quads pass too, as do those with zero width or height, so callers check direction and
// size themselves.
bool axis_aligned(const Vtx* v) {
  return v[0].x == v[2].x && v[1].x == v[3].x && v[0].y == v[1].y && v[2].y == v[3].y;
}

// The four vertices are exactly the four corners of their bounding box,
// each corner once, in any order.
bool corners_of_a_rectangle(const Vtx* v) {
  const int32_t xs[4] = {v[0].x, v[1].x, v[2].x, v[3].x}, ys[4] = {v[0].y, v[1].y, v[2].y, v[3].y};
  return ws_axis_aligned_quad(xs, ys) != 0;
}

void exec_mono_quad() {
  Vtx v[4] = {parse_vertex(cmd(1)), parse_vertex(cmd(2)), parse_vertex(cmd(3)), parse_vertex(cmd(4))};
  // A quad is the two triangles 0-1-2 and 2-1-3, which share the edge 1-2. Each is tested for size
  // on its own, so one half may be drawn while the other is dropped; the quad is given up only
  // when both fail.
  bool rej_a = triangle_rejected(v[0], v[1], v[2]);
  bool rej_b = triangle_rejected(v[2], v[1], v[3]);
  if (rej_a && rej_b) return;
  if (!ws_quad_tags(v, false)) {
    ws_squash(v, 4);
    ws_backdrop(v);
    ws_shift(v, 4);
  }
  uint16_t c = to15(cmd(0));
  // A quad covering the whole displayed picture is one rectangle.
  int dw, dh;
  display_size(&dw, &dh);
  // Compares the coordinates before the offset is added, so the picture is taken to start at 0,0.
  // For a 320 by 240 display, corners at 0,0 and 320,240 or beyond qualify. The draw adds the
  // offset itself and returns before add_offset, which would otherwise apply it twice.
  if (axis_aligned(v) && v[1].x > v[0].x && v[2].y > v[0].y && v[0].x <= 0 && v[1].x >= dw &&
      v[0].y <= 0 && v[2].y >= dh) {
    set_semi();
    gr_draw_flat_rect(v[0].x + g_gpu.draw_offset_x, v[0].y + g_gpu.draw_offset_y, v[1].x - v[0].x,
                      v[2].y - v[0].y, c);
    return;
  }
  add_offset(v, 4);
  if (draw_area_out_bbox(v, 4)) return;
  set_semi();
  // The corner test accepts any vertex order, but the extents below come from vertices 0, 1 and 2
  // only. If 0 and 1 lie on the same vertical side, x1 equals x0, the size check fails and the
  // quad goes on to the triangle path instead of becoming an empty rectangle.
  if (semi_bit() && corners_of_a_rectangle(v)) {
    int x0 = std::min(v[0].x, v[1].x), x1 = std::max(v[0].x, v[1].x);
    int y0 = std::min(v[0].y, v[2].y), y1 = std::max(v[0].y, v[2].y);
    if (x1 > x0 && y1 > y0) {
      // Blend once: two triangles would still be exact, but one rectangle is
      // what the backends with a per-primitive blend need.
      gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, c);
      return;
    }
  }
  if (!rej_a) {
    precise(1, 2, 3, v[0], v[1], v[2]);
    gr_draw_flat_triangle(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, c);
  }
  if (!rej_b) {
    // The index order 3, 2, 4 matches the vertex order v[2], v[1], v[3], each vertex i being word
    // i + 1. Changing one without the other would pair precise positions with the wrong corners.
    precise(3, 2, 4, v[2], v[1], v[3]);
    gr_draw_flat_triangle(v[2].x, v[2].y, v[1].x, v[1].y, v[3].x, v[3].y, c);
  }
}

// An axis-aligned textured quad is drawn as a sprite unless precise geometry
// knows all four vertices from its memory shadow, in which case the two
// triangles carry the finer positions.
bool quad_prefers_triangles(const Vtx* raw) {
  const int geometry = g_hooks && g_hooks->gte_geometry_correction_enabled
                           ? g_hooks->gte_geometry_correction_enabled()
                           : 0;
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  if (!(geometry || s_texture_correction_enabled) || src == kNoSource || !g_hooks ||
      !g_hooks->pgxp_probe_precise_vertex)
    return false;
  int shadowed = 0;
  for (int k = 0; k < 4; ++k) {
    const int idx = 1 + 2 * k;
    if (g_hooks->pgxp_probe_precise_vertex(src + 4u * static_cast<uint32_t>(idx), cmd(idx), raw[k].x,
                                           raw[k].y) == 2)
      ++shadowed;
  }
  if (shadowed == 0) return false;
  if (g_hooks->pgxp_note_rect_bypass) g_hooks->pgxp_note_rect_bypass(shadowed == 4);
  return shadowed == 4;
}

void exec_textured_quad() {
  Vtx v[4] = {parse_vertex(cmd(1)), parse_vertex(cmd(3)), parse_vertex(cmd(5)), parse_vertex(cmd(7))};
  // Kept before any transform because the precision probe is given these coordinates along with
  // the packet words; the shifted or squashed ones would no longer match the words.
  const Vtx raw[4] = {v[0], v[1], v[2], v[3]};
  int page = apply_polygon_page(cmd(4));
  bool rej_a = triangle_rejected(v[0], v[1], v[2]);
  bool rej_b = triangle_rejected(v[2], v[1], v[3]);
  if (rej_a && rej_b) return;
  ws_squash_tagged(v, 4);
  if (!ws_quad_tags(v, true)) {
    ws_squash(v, 4);
    ws_backdrop(v);
    ws_shift(v, 4);
  }
  add_offset(v, 4);
  if (draw_area_out_bbox(v, 4)) return;
  setup_textured_draw(cmd(0) & 0xFFFFFF, semi_bit(), raw_bit());
  uint32_t t[4] = {cmd(2), cmd(4), cmd(6), cmd(8)};
  int u[4], vv[4];
  for (int i = 0; i < 4; ++i) {
    u[i] = static_cast<int>(t[i] & 0xFF);
    vv[i] = static_cast<int>((t[i] >> 8) & 0xFF);
  }
  int cx = clut_x_of(t[0]), cy = clut_y_of(t[0]);
  // The sprite path needs both the positions and the texture coordinates to run straight along the
  // axes: u must depend only on the column and v only on the row. A rotated texture on an upright
  // quad fails this and is drawn as triangles.
  if (axis_aligned(v) && u[0] == u[2] && u[1] == u[3] && vv[0] == vv[1] && vv[2] == vv[3] &&
      !quad_prefers_triangles(raw)) {
    int x = std::min(v[0].x, v[1].x), y = std::min(v[0].y, v[2].y);
    int w = std::abs(v[1].x - v[0].x), h = std::abs(v[2].y - v[0].y);
    // When the quad is mirrored, the texture edges are swapped so that ul always belongs to the
    // left screen edge. With v[0].x = 100, v[1].x = 68, u[0] = 0 and u[1] = 32, the result is x =
    // 68, w = 32, ul = 32 and ur = 0; the difference of -32 then selects the scaled draw, which
    // receives both edges.
    int ul = v[1].x < v[0].x ? u[1] : u[0], ur = v[1].x < v[0].x ? u[0] : u[1];
    int vt = v[2].y < v[0].y ? vv[2] : vv[0], vb = v[2].y < v[0].y ? vv[0] : vv[2];
    if (w != 0 && h != 0) {
      // The right and bottom texture edges are exclusive, so u from 0 to 32 across 32 pixels is
      // one texel per pixel and takes the unscaled draw. With u from 0 to 31 across 32 pixels the
      // difference is 31 and the scaled draw is used.
      if (ur - ul == w && vb - vt == h)
        gr_draw_textured_rect(x, y, w, h, ul, vt, cx, cy, page);
      else
        gr_draw_textured_rect_scaled(x, y, w, h, ul, vt, ur, vb, cx, cy, page);
      return;
    }
  }
  if (!rej_a) {
    precise(1, 3, 5, v[0], v[1], v[2]);
    prepare_texture_triangle(1, 3, 5);
    gr_draw_textured_triangle(v[0].x, v[0].y, u[0], vv[0], v[1].x, v[1].y, u[1], vv[1], v[2].x,
                              v[2].y, u[2], vv[2], cx, cy, page);
  }
  if (!rej_b) {
    precise(5, 3, 7, v[2], v[1], v[3]);
    prepare_texture_triangle(5, 3, 7);
    gr_draw_textured_triangle(v[2].x, v[2].y, u[2], vv[2], v[1].x, v[1].y, u[1], vv[1], v[3].x,
                              v[3].y, u[3], vv[3], cx, cy, page);
  }
}

void exec_gouraud_quad() {
  Vtx v[4] = {parse_vertex(cmd(1)), parse_vertex(cmd(3)), parse_vertex(cmd(5)), parse_vertex(cmd(7))};
  bool rej_a = triangle_rejected(v[0], v[1], v[2]);
  bool rej_b = triangle_rejected(v[2], v[1], v[3]);
  if (rej_a && rej_b) return;
  if (!ws_radial(v)) {
    ws_squash(v, 4);
    ws_backdrop(v);
    ws_shift(v, 4);
  }
  add_offset(v, 4);
  if (draw_area_out_bbox(v, 4)) return;
  uint16_t c[4] = {to15(cmd(0)), to15(cmd(2)), to15(cmd(4)), to15(cmd(6))};
  // Records quads only after the area test, with offset and widescreen changes applied, so the
  // capture shows what is drawn. After 32 entries further quads are drawn but not recorded. The
  // stored colours are the full 24-bit values from words 0, 2, 4 and 6, not the 15-bit ones.
  if (s_sq_armed && s_sq_count < 32) {
    GpuShadedQuadCapture& e = s_sq_buf[s_sq_count++];
    for (int i = 0; i < 4; ++i) {
      e.x[i] = v[i].x;
      e.y[i] = v[i].y;
      e.colour[i] = cmd(2 * i) & 0xFFFFFF;
    }
  }
  set_semi();
  if (!rej_a) {
    precise(1, 3, 5, v[0], v[1], v[2]);
    gr_draw_gouraud_triangle(v[0].x, v[0].y, c[0], v[1].x, v[1].y, c[1], v[2].x, v[2].y, c[2]);
  }
  if (!rej_b) {
    precise(5, 3, 7, v[2], v[1], v[3]);
    gr_draw_gouraud_triangle(v[2].x, v[2].y, c[2], v[1].x, v[1].y, c[1], v[3].x, v[3].y, c[3]);
  }
}

// Twelve words, three for each vertex, so vertex i has its colour at 3i, its position at 3i + 1
// and its texture word at 3i + 2. There is no sprite shortcut here: the four corner colours need
// the triangle path.
void exec_shaded_textured_quad() {
  Vtx v[4] = {parse_vertex(cmd(1)), parse_vertex(cmd(4)), parse_vertex(cmd(7)), parse_vertex(cmd(10))};
  int page = apply_polygon_page(cmd(5));
  bool rej_a = triangle_rejected(v[0], v[1], v[2]);
  bool rej_b = triangle_rejected(v[2], v[1], v[3]);
  if (rej_a && rej_b) return;
  ws_squash(v, 4);
  ws_shift(v, 4);
  add_offset(v, 4);
  if (draw_area_out_bbox(v, 4)) return;
  set_semi();
  uint32_t t[4] = {cmd(2), cmd(5), cmd(8), cmd(11)};
  uint32_t c[4] = {cmd(0) & 0xFFFFFF, cmd(3) & 0xFFFFFF, cmd(6) & 0xFFFFFF, cmd(9) & 0xFFFFFF};
  int cx = clut_x_of(t[0]), cy = clut_y_of(t[0]), raw = static_cast<int>(raw_bit());
  auto U = [&](int i) { return static_cast<int>(t[i] & 0xFF); };
  auto V = [&](int i) { return static_cast<int>((t[i] >> 8) & 0xFF); };
  if (!rej_a) {
    precise(1, 4, 7, v[0], v[1], v[2]);
    prepare_texture_triangle(1, 4, 7);
    gr_draw_shaded_textured_triangle(v[0].x, v[0].y, U(0), V(0), c[0], v[1].x, v[1].y, U(1), V(1),
                                     c[1], v[2].x, v[2].y, U(2), V(2), c[2], cx, cy, page, raw);
  }
  if (!rej_b) {
    precise(7, 4, 10, v[2], v[1], v[3]);
    prepare_texture_triangle(7, 4, 10);
    gr_draw_shaded_textured_triangle(v[2].x, v[2].y, U(2), V(2), c[2], v[1].x, v[1].y, U(1), V(1),
                                     c[1], v[3].x, v[3].y, U(3), V(3), c[3], cx, cy, page, raw);
  }
}

// Edge pixels count as inside, as in the polygon test. The box of the line is tested, so a
// diagonal passing near a corner of the area may still go to the renderer without touching the
// area.
bool line_out(Vtx a, Vtx b) {
  const GpuState& s = g_gpu;
  int left, right;
  x_bounds(&left, &right);
  return std::max(a.x, b.x) < left || std::min(a.x, b.x) > right ||
         std::max(a.y, b.y) < static_cast<int>(s.draw_area_top) ||
         std::min(a.y, b.y) > static_cast<int>(s.draw_area_bottom);
}

void exec_line() {
  Vtx v[2] = {parse_vertex(cmd(1)), parse_vertex(cmd(2))};
  // The length limits are checked on the raw end points, before the HUD shift. A difference of
  // 1023 across or 511 down is still drawn; one more in either direction drops the whole line.
  if (std::abs(v[1].x - v[0].x) > 1023 || std::abs(v[1].y - v[0].y) > 511) return;
  ws_shift(v, 2);
  add_offset(v, 2);
  if (line_out(v[0], v[1])) return;
  set_semi();
  gr_draw_line(v[0].x, v[0].y, v[1].x, v[1].y, to15(cmd(0)));
}

void exec_shaded_line() {
  Vtx v[2] = {parse_vertex(cmd(1)), parse_vertex(cmd(3))};
  if (std::abs(v[1].x - v[0].x) > 1023 || std::abs(v[1].y - v[0].y) > 511) return;
  ws_shift(v, 2);
  add_offset(v, 2);
  if (line_out(v[0], v[1])) return;
  set_semi();
  gr_draw_shaded_line(v[0].x, v[0].y, to15(cmd(0)), v[1].x, v[1].y, to15(cmd(2)));
}

void exec_flat_rect() {
  Vtx p = parse_vertex(cmd(1));
  // The size fields are 16 bits wide and are capped, not masked: a width of 0xFFFF becomes 1023,
  // and 0x0400 also becomes 1023 where masking would give 0.
  int w = std::min<int>(cmd(2) & 0xFFFF, 1023), h = std::min<int>((cmd(2) >> 16) & 0xFFFF, 511);
  if (ws::g_cfg.mode == 2) {
    // A rectangle covering the displayed picture widens over the margins;
    // HUD rectangles move towards the edges; the bar between the halves of
    // a split screen stays as drawn.
    if (!ws_local_viewport_divider(p.x, p.y, p.x + w, p.y + h, cmd(0), (cmd(0) >> 25) & 1u) &&
        !gpu_ws_nw_widen_full_rect(&p.x, p.y, &w, h))
      p.x += gpu_ws_nw_hud_shift(p.x, w);
  } else if (ws::g_cfg.mode == 1 && w > 0) {
    int32_t rx = p.x, ry = p.y, rw = w, rh = h;
    if (ws_auto_ui_transform_rect(&rx, &ry, &rw, &rh)) p.x = rx, p.y = ry, w = rw, h = rh;
  }
  int x = p.x + g_gpu.draw_offset_x, y = p.y + g_gpu.draw_offset_y;
  if (draw_area_out_rect(x, y, w, h)) return;
  set_semi();
  gr_draw_flat_rect(x, y, w, h, to15(cmd(0)));
}

// Squash mode: a sprite or fixed-size rectangle moved towards its anchor;
// the width to draw (n when untouched), the height in *h.
inline int ws_squash_sprite(Vtx* p, int n, int* h) {
  if (__builtin_expect(ws::g_cfg.mode != 1, 1)) return n;
  int32_t x = p->x, y = p->y, hh = *h;
  const int w = ws_sprt_fixed_transform(&x, &y, n, &hh);
  p->x = x, p->y = y, *h = hh;
  // A returned width of 0 means the transform gives no width of its own, so the original n is kept
  // and a sprite never shrinks to nothing.
  return w == 0 ? n : w;
}

// The size comes from the opcode, so the packet has no size word. At most one widescreen transform
// moves the point, since squash needs mode 1 and the HUD shift mode 2. Only squashing can make w
// or h differ from N, and such a rectangle takes the general path with its own area test.
template <int N>
void exec_flat_rect_fixed() {
  Vtx p = parse_vertex(cmd(1));
  int h = N;
  const int w = ws_squash_sprite(&p, N, &h);
  if (ws::g_cfg.mode == 2) p.x += gpu_ws_nw_hud_shift(p.x, N);
  int x = p.x + g_gpu.draw_offset_x, y = p.y + g_gpu.draw_offset_y;
  if (__builtin_expect(w != N || h != N, 0)) {
    if (draw_area_out_rect(x, y, w, h)) return;
    set_semi();
    return gr_draw_flat_rect(x, y, w, h, to15(cmd(0)));
  }
  const GpuState& s = g_gpu;
  if (N == 1) {
    if (x < static_cast<int>(s.draw_area_left) || x > static_cast<int>(s.draw_area_right) ||
        y < static_cast<int>(s.draw_area_top) || y > static_cast<int>(s.draw_area_bottom))
      return;
  } else if (N == 8) {
    if (draw_area_out_rect(x, y, N, N)) return;
  }
  set_semi();
  gr_draw_flat_rect(x, y, N, N, to15(cmd(0)));
}

void exec_textured_rect() {
  Vtx p = parse_vertex(cmd(1));
  uint32_t t = cmd(2);
  int u = static_cast<int>(t & 0xFF), v = static_cast<int>((t >> 8) & 0xFF);
  int w = static_cast<int>(cmd(3) & 0x3FF), h = static_cast<int>((cmd(3) >> 16) & 0x1FF);
  if (ws::g_cfg.mode == 2) p.x += gpu_ws_nw_hud_shift(p.x, w);
  int dw = w, dh = h;
  if (ws::g_cfg.mode == 1 && w > 0) dw = ws_squash_sprite(&p, w, &dh);
  int x = p.x + g_gpu.draw_offset_x, y = p.y + g_gpu.draw_offset_y;
  // A width or height of 0 draws nothing here, unlike the copy and transfer commands, where 0
  // stands for the full 1024 or 512.
  if (w < 1 || h < 1) return;
  if (draw_area_out_rect(x, y, dw, dh)) return;
  setup_textured_draw(cmd(0) & 0xFFFFFF, semi_bit(), raw_bit());
  // After squashing, the texture still spans the original w by h texels while the screen size is
  // dw by dh, so the scaled draw gets u + w and v + h as its far edges. A 16-wide sprite squashed
  // to 12 still shows all 16 columns' range.
  if (__builtin_expect(dw != w || dh != h, 0))
    return gr_draw_textured_rect_scaled(x, y, dw, dh, u, v, u + w, v + h, clut_x_of(t), clut_y_of(t), env_texpage());
  gr_draw_textured_rect(x, y, w, h, u, v, clut_x_of(t), clut_y_of(t), env_texpage());
  // A rectangle copying a framebuffer back onto the screen copies its
  // margins too.
  if (__builtin_expect(ws::g_cfg.mode == 2, 0)) ws::feedback_margins(x, y, w, h, u, v);
}

template <int N>
void exec_textured_rect_fixed() {
  Vtx p = parse_vertex(cmd(1));
  int h = N;
  const int w = ws_squash_sprite(&p, N, &h);
  if (ws::g_cfg.mode == 2) p.x += gpu_ws_nw_hud_shift(p.x, N);
  uint32_t t = cmd(2);
  int x = p.x + g_gpu.draw_offset_x, y = p.y + g_gpu.draw_offset_y;
  if (__builtin_expect(w != N || h != N, 0)) {
    if (draw_area_out_rect(x, y, w, h)) return;
    setup_textured_draw(cmd(0) & 0xFFFFFF, semi_bit(), raw_bit());
    const int u = static_cast<int>(t & 0xFF), v = static_cast<int>((t >> 8) & 0xFF);
    // The texture range stays N by N although the drawn size was changed, so the whole sprite is
    // squeezed rather than cut off.
    return gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + N, v + N, clut_x_of(t), clut_y_of(t), env_texpage());
  }
  if (N != 1 && draw_area_out_rect(x, y, N, N)) return;
  setup_textured_draw(cmd(0) & 0xFFFFFF, semi_bit(), raw_bit());
  gr_draw_textured_rect(x, y, N, N, static_cast<int>(t & 0xFF), static_cast<int>((t >> 8) & 0xFF),
                        clut_x_of(t), clut_y_of(t), env_texpage());
}

// Source and destination are plain VRAM positions and the drawing offset is not added. A size
// field of 0 means the largest size, 1024 across or 512 down.
void exec_copy() {
  int sx = static_cast<int>(cmd(1) & 0x3FF), sy = static_cast<int>((cmd(1) >> 16) & 0x1FF);
  int dx = static_cast<int>(cmd(2) & 0x3FF), dy = static_cast<int>((cmd(2) >> 16) & 0x1FF);
  int w = static_cast<int>(cmd(3) & 0x3FF), h = static_cast<int>((cmd(3) >> 16) & 0x1FF);
  gr_copy_rect(sx, sy, dx, dy, w ? w : 1024, h ? h : 512);
}

// Guest context of a transfer for the debug histories: the function the
// dispatcher ran last and the registers of the debug CPU, when there is one.
constexpr int kA0 = 4, kA1 = 5, kS1 = 17, kS2 = 18, kSp = 29, kRa = 31;

uint32_t issuing_function() { return g_debug_current_func_addr; }

const uint32_t* debug_gpr() { return debug_cpu_ptr ? debug_cpu_ptr->gpr : nullptr; }

// Ten words at sp, sp + 4, ...; reading stops at the end of RAM.
void read_stack_words(uint32_t sp, uint32_t* out) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram) return;
  const uint32_t size = g_psx_ram_size;
  uint32_t off = sp & 0x1FFFFFFCu;
  for (int i = 0; i < 10; ++i, off += 4) {
    if (off + 4 > size) break;
    std::memcpy(&out[i], ram + off, 4);
  }
}

// Shared by both transfer directions; handlers must call it before anything that uses the
// rectangle. Sizes of 0 become 1024 and 512, so w and h are never 0 for the loops and divisions by
// row that follow.
void decode_transfer_rect(uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h) {
  *x = static_cast<uint16_t>(cmd(1) & 0x3FF);
  *y = static_cast<uint16_t>((cmd(1) >> 16) & 0x1FF);
  uint32_t ww = cmd(2) & 0x3FF, hh = (cmd(2) >> 16) & 0x1FF;
  *w = static_cast<uint16_t>(ww ? ww : 1024);
  *h = static_cast<uint16_t>(hh ? hh : 512);
}

void exec_cpu_to_vram() {
  GpuState& s = g_gpu;
  decode_transfer_rect(&s.vram_write_x, &s.vram_write_y, &s.vram_write_w, &s.vram_write_h);
  gr_vram_upload_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
  // The history keeps the first 128 uploads and then stops. Setting -1 first means that an upload
  // beyond those does not add its words to the entry of an earlier one.
  g_ctr.a0_capture_slot = -1;
  if (g_a0_history_count < 128) {
    A0Entry& e = g_a0_history[g_a0_history_count];
    e = A0Entry{};
    e.x = s.vram_write_x;
    e.y = s.vram_write_y;
    e.w = s.vram_write_w;
    e.h = s.vram_write_h;
    e.func = issuing_function();
    if (const uint32_t* r = debug_gpr()) {
      e.sp = r[kSp];
      e.ra = r[kRa];
      e.s1 = r[kS1];
      e.s2 = r[kS2];
      e.a0 = r[kA0];
      e.a1 = r[kA1];
      read_stack_words(e.sp, e.stack);
    }
    e.frame = history_frame();
    g_ctr.a0_capture_slot = static_cast<int>(g_a0_history_count++);
  }
  s.vram_write_col = s.vram_write_row = 0;
  // Two pixels fit in a word, so an odd pixel count is rounded up: 3 by 3 is 9 pixels and needs 5
  // words, the upper half of the last one being unused.
  s.vram_write_remaining = (static_cast<uint32_t>(s.vram_write_w) * s.vram_write_h + 1) / 2;
  // From here on each GP0 word is pixel data until the rectangle is full. Callers that run
  // handlers from the idle state must not overwrite this afterwards.
  s.gp0_state = kGp0VramUpload;
  g_psx_vram_dirty_upload_unmarked = 1;  // a new rectangle: its first word marks it
}

void exec_vram_to_cpu() {
  GpuState& s = g_gpu;
  decode_transfer_rect(&s.vram_read_x, &s.vram_read_y, &s.vram_read_w, &s.vram_read_h);
  // This history is a ring of 256 entries, unlike the upload history. The total keeps counting and
  // its low eight bits choose the slot, so transfer number 300 overwrites slot 44. The slot is
  // saved so that words read later can be attributed to this entry.
  uint32_t slot = static_cast<uint32_t>(g_c0_history_count & 0xFF);
  C0Entry& e = g_c0_history[slot];
  e = C0Entry{};
  e.x = s.vram_read_x;
  e.y = s.vram_read_y;
  e.w = s.vram_read_w;
  e.h = s.vram_read_h;
  e.func = issuing_function();
  if (const uint32_t* r = debug_gpr()) {
    e.sp = r[kSp];
    e.s1 = r[kS1];
  }
  e.frame = history_frame();
  ++g_c0_history_count;
  g_ctr.c0_capture_slot = slot;
  s.vram_read_col = s.vram_read_row = 0;
  // GP0 stays idle during a read: the pixels leave through the other direction, so the parser can
  // go on taking commands.
  s.vram_read_active = 1;
}

void exec_draw_mode() {
  GpuState& s = g_gpu;
  uint32_t w = cmd(0);
  s.texpage_x = w & 15;
  s.texpage_y = (w >> 4) & 1;
  s.semi_transparency = (w >> 5) & 3;
  s.texpage_colors = (w >> 7) & 3;
  s.dither_enabled = (w >> 9) & 1;
  s.draw_to_display = (w >> 10) & 1;
  s.texture_disable = 0;
  gr_set_dither(static_cast<int>(s.dither_enabled));
}

void exec_texture_window() {
  g_gpu.texture_window_value = cmd(0) & 0xFFFFF;
  gr_set_texture_window(g_gpu.texture_window_value);
}

// The two corners arrive in separate commands, so each one sends the whole area again with the
// other corner as it currently stands. The renderer therefore sees one intermediate area between
// the two commands.
void set_area() {
  const GpuState& s = g_gpu;
  gr_set_draw_area(static_cast<int>(s.draw_area_left), static_cast<int>(s.draw_area_top),
                   static_cast<int>(s.draw_area_right), static_cast<int>(s.draw_area_bottom));
}

void exec_area_top_left() {
  g_gpu.draw_area_left = cmd(0) & 0x3FF;
  g_gpu.draw_area_top = (cmd(0) >> 10) & 0x3FF;
  set_area();
  split_trace_note_draw_area();
  if (ws::g_cfg.mode != 0) gpu_ws_sync_target();
  hook_timeline(3, g_gpu.draw_area_left, g_gpu.draw_area_top);
}

void exec_area_bottom_right() {
  g_gpu.draw_area_right = cmd(0) & 0x3FF;
  g_gpu.draw_area_bottom = (cmd(0) >> 10) & 0x3FF;
  set_area();
  split_trace_note_draw_area();
  if (ws::g_cfg.mode != 0) gpu_ws_sync_target();
}

void exec_draw_offset() {
  // Both values are signed 11-bit numbers, x in bits 0-10 and y in bits 11-21, so a field of 0x7F0
  // means -16. The smallest and largest y and the number of changes are tracked alongside for
  // other code to read.
  int x = sext11(cmd(0) & 0x7FF), y = sext11((cmd(0) >> 11) & 0x7FF);
  g_gpu.draw_offset_x = x;
  g_gpu.draw_offset_y = y;
  if (y < g_doff_min_this) g_doff_min_this = y;
  if (y > g_doff_max_this) g_doff_max_this = y;
  ++g_doff_cnt_this;
  gr_set_draw_offset(x, y);
}

void exec_mask() {
  g_gpu.set_mask_bit = cmd(0) & 1;
  g_gpu.check_mask_bit = (cmd(0) >> 1) & 1;
  gr_set_mask_bits(static_cast<int>(g_gpu.set_mask_bit), static_cast<int>(g_gpu.check_mask_bit));
}

void exec_unimplemented() { unimplemented(cmd(0) >> 24); }

// ---------------------------------------------------------------------------
// The command table: handler and word count per opcode (-1 polyline,
// 0 unknown). Polylines are drawn by the state machine, not dispatched.

struct Gp0Entry {
  void (*handler)();
  int words;
};

// The tests rely on ascending order: each line only sees opcodes the earlier ones let through, so
// <= 0x2F means 0x2C to 0x2F. A new special case must come before the range that contains it, as
// 0x1F does. Counts include the command word: a textured quad is 1 + 4 * 2 = 9.
constexpr Gp0Entry entry_for(int op) {
  if (op <= 0x01) return {exec_nop, 1};
  if (op == 0x02) return {exec_fill, 3};
  if (op == 0x1F) return {exec_unimplemented, 1};
  if (op <= 0x1F) return {exec_nop, 1};
  if (op <= 0x23) return {exec_flat_triangle, 4};
  if (op <= 0x27) return {exec_textured_triangle, 7};
  if (op <= 0x2B) return {exec_mono_quad, 5};
  if (op <= 0x2F) return {exec_textured_quad, 9};
  if (op <= 0x33) return {exec_gouraud_triangle, 6};
  if (op <= 0x37) return {exec_shaded_textured_triangle, 9};
  if (op <= 0x3B) return {exec_gouraud_quad, 8};
  if (op <= 0x3F) return {exec_shaded_textured_quad, 12};
  if (op <= 0x47) return {exec_line, 3};
  if (op <= 0x4F) return {nullptr, -1};
  if (op <= 0x57) return {exec_shaded_line, 4};
  if (op <= 0x5F) return {nullptr, -1};
  if (op <= 0x63) return {exec_flat_rect, 3};
  if (op <= 0x67) return {exec_textured_rect, 4};
  if (op <= 0x6B) return {exec_flat_rect_fixed<1>, 2};
  if (op <= 0x6F) return {exec_textured_rect_fixed<1>, 3};
  if (op <= 0x73) return {exec_flat_rect_fixed<8>, 2};
  if (op <= 0x77) return {exec_textured_rect_fixed<8>, 3};
  if (op <= 0x7B) return {exec_flat_rect_fixed<16>, 2};
  if (op <= 0x7F) return {exec_textured_rect_fixed<16>, 3};
  if (op <= 0x9F) return {exec_copy, 4};
  if (op <= 0xBF) return {exec_cpu_to_vram, 3};
  if (op <= 0xDF) return {exec_vram_to_cpu, 3};
  if (op == 0xE1) return {exec_draw_mode, 1};
  if (op == 0xE2) return {exec_texture_window, 1};
  if (op == 0xE3) return {exec_area_top_left, 1};
  if (op == 0xE4) return {exec_area_bottom_right, 1};
  if (op == 0xE5) return {exec_draw_offset, 1};
  if (op == 0xE6) return {exec_mask, 1};
  if (op <= 0xEF) return {exec_nop, 1};
  if (op <= 0xFE) return {nullptr, 0};
  return {exec_nop, 1};
}

struct Gp0Table {
  Gp0Entry e[256];
  // Built at compile time, so a lookup is a plain array access and the table is ready before any
  // code runs.
  constexpr Gp0Table() : e{} {
    for (int i = 0; i < 256; ++i) e[i] = entry_for(i);
  }
};
constexpr Gp0Table kGp0Table;
static_assert(sizeof kGp0Table.e / sizeof kGp0Table.e[0] == 256, "one entry per opcode");
static_assert(kGp0Table.e[0x3C].words == 12 && kGp0Table.e[0xFF].words == 1);

// ---------------------------------------------------------------------------

void gp0_execute_command() {
  uint32_t op = cmd(0) >> 24;
  ++g_ctr.opcode_count[op];
  if (op <= 0x01) ++g_ctr.nop;
  else if (op == 0x02) ++g_ctr.fill;
  else if (op >= 0x20 && op <= 0x7F) ++g_ctr.draw;
  else if (op >= 0x80 && op <= 0xDF) ++g_ctr.copy;
  else if (op >= 0xE1 && op <= 0xE6) ++g_ctr.env;
  if (__builtin_expect((ws::g_cfg.mode | ws::g_census_on) != 0, 0)) {
    if (ws::g_census_on) ws::census_note(op);
    if (ws::g_cfg.mode != 0) gpu_ws_pre_dispatch(op);
  }
  if (__builtin_expect(ws::g_cfg.mode == 1, 0) && kGp0Table.e[op].handler && gpu_ws_shared_ui_item(op)) {
    // A split screen's shared interface element: once for each viewport.
    for (int copy = 0; copy < 2; ++copy) {
      // Both passes read the same untouched words from gp0_cmd_buf; only the copy number differs.
      // Resetting it to -1 after the loop is required, or the next ordinary primitive would be
      // treated as one viewport's copy.
      gpu_ws_set_shared_ui_copy(copy);
      kGp0Table.e[op].handler();
    }
    gpu_ws_set_shared_ui_copy(-1);
    return;
  }
  if (kGp0Table.e[op].handler) kGp0Table.e[op].handler();
}

// A position already in the list is left where it is, so flipping between known buffers changes
// nothing. With 0, 320, 640 and 512 stored, a new 256 drops the 0 and gives 320, 640, 512, 256.
void note_framebuffer(int x) {
  for (int i = 0; i < s_fb_n; ++i)
    if (s_fb_base[i] == x) return;
  if (s_fb_n < 4) {
    s_fb_base[s_fb_n++] = x;
    return;
  }
  for (int i = 0; i < 3; ++i) s_fb_base[i] = s_fb_base[i + 1];
  s_fb_base[3] = x;
}

void unknown_command(uint32_t word) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "GPU GP0 unknown command 0x%02X (word 0x%08X)", word >> 24, word);
  psx_fatal_halt(msg);
}

// Coordinates wrap around VRAM: a rectangle at x = 1020 that is 8 wide writes columns 1020 to 1023
// and then 0 to 3. With the mask check on, a pixel whose bit 15 is already set stays as it is, but
// the caller still advances past it.
__attribute__((always_inline)) inline void upload_pixel(uint16_t value) {
  GpuState& s = g_gpu;
  uint32_t x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
  uint32_t y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
  if (!(s.check_mask_bit && (gr_vram_read(static_cast<int>(x), static_cast<int>(y)) & 0x8000))) {
    g_vram[y * 1024 + x] = s.set_mask_bit ? static_cast<uint16_t>(value | 0x8000) : value;
  }
}

// The rows of the upload's rectangle still to be written, from the current
// row on, marked at once: the pixels that follow until the next clearing
// of marks (which sets the flag again) lie inside them; with no reader on
// the marking does nothing. A pixel the mask bit keeps is marked all the
// same; the readers compare or copy a marked row.
[[gnu::noinline]] void mark_upload_rest() {
  const GpuState& s = g_gpu;
  gpu_vram_dirty_mark_area(s.vram_write_x, s.vram_write_w, static_cast<uint32_t>(s.vram_write_y + s.vram_write_row),
                           static_cast<uint32_t>(s.vram_write_h - s.vram_write_row));
  g_psx_vram_dirty_upload_unmarked = 0;
}

// Returns true when the transfer completed (and was committed).
bool upload_advance() {
  GpuState& s = g_gpu;
  if (++s.vram_write_col >= s.vram_write_w) {
    s.vram_write_col = 0;
    if (++s.vram_write_row >= s.vram_write_h) {
      gp0_commit_cpu_to_vram();
      return true;
    }
  }
  return false;
}

// One word of an upload in progress: two pixels.
__attribute__((always_inline)) inline void upload_word(uint32_t word) {
  GpuState& s = g_gpu;
  if (g_ctr.a0_capture_slot >= 0 && g_ctr.a0_capture_slot < 128) {
    A0Entry& e = g_a0_history[g_ctr.a0_capture_slot];
    // Only the first four words are stored, but words goes on counting, so it gives the transfer's
    // real length.
    if (e.words < 4) e.first[e.words] = word;
    ++e.words;
  }
  if (g_psx_vram_dirty_upload_unmarked) mark_upload_rest();
  upload_pixel(static_cast<uint16_t>(word));
  // For an odd pixel count the transfer ends here and the upper half of the word is dropped.
  // Returning also keeps the countdown below from running on a transfer whose commit has already
  // set it to 0.
  if (upload_advance()) return;
  upload_pixel(static_cast<uint16_t>(word >> 16));
  if (upload_advance()) return;
  if (--s.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// Words of an upload in progress, at most count of them, until the upload
// ends; returns how many it took. With no mask test, the words whose two
// pixels both fall before the end of their row are stored in one loop; the
// word that ends a row takes the general step.
uint32_t upload_words(const uint32_t* words, uint32_t count) {
  GpuState& s = g_gpu;
  const bool plain = !s.check_mask_bit;
  const uint16_t set = s.set_mask_bit ? 0x8000u : 0u;
  uint32_t i = 0;
  while (i < count && s.gp0_state == kGp0VramUpload) {
    if (plain) {
      const uint32_t col = s.vram_write_col;
      // Counts the words that fit strictly before the row's last pixel, so the fast loop never has
      // to change rows. From column 0, a width of 5 gives (5 - 0 - 1) / 2 = 2 words, and a width
      // of 4 gives 1, leaving the row-ending word to upload_word. The column is always below the
      // width, so the subtraction cannot go negative.
      uint32_t k = (s.vram_write_w - col - 1u) / 2u;
      if (k > count - i) k = count - i;
      if (k) {
        if (g_ctr.a0_capture_slot >= 0 && g_ctr.a0_capture_slot < 128) {
          A0Entry& e = g_a0_history[g_ctr.a0_capture_slot];
          for (uint32_t j = 0; j < k && e.words + j < 4; ++j) e.first[e.words + j] = words[i + j];
          e.words += k;
        }
        if (g_psx_vram_dirty_upload_unmarked) mark_upload_rest();
        uint16_t* row = g_vram + ((s.vram_write_y + s.vram_write_row) & 0x1FFu) * 1024u;
        const uint32_t x0 = s.vram_write_x + col;
        for (uint32_t j = 0; j < k; ++j) {
          const uint32_t word = words[i + j];
          // Only x needs wrapping here because the row is fixed during the loop. The set bit is
          // ORed into both pixels, matching upload_pixel with the mask check off.
          row[(x0 + 2 * j) & 0x3FFu] = static_cast<uint16_t>(word | set);
          row[(x0 + 2 * j + 1) & 0x3FFu] = static_cast<uint16_t>((word >> 16) | set);
        }
        s.vram_write_col = static_cast<uint16_t>(col + 2 * k);
        s.vram_write_remaining -= k;
        g_ctr.gp0_write_count += k;
        i += k;
        if (i == count) break;
      }
    }
    // The single step covers the word that ends a row and, with the mask check on, each word of
    // the upload. It may complete the transfer, which the loop condition then notices through
    // gp0_state.
    ++g_ctr.gp0_write_count;
    upload_word(words[i++]);
  }
  return i;
}

// Takes one word and interprets it by gp0_state alone, so commands, uploads and polylines may be
// split over any number of calls. Callers set gp0_next_source_addr beforehand if the word's memory
// address is known, and hold the execution phase themselves.
void write_gp0_body(uint32_t word) {
  GpuState& s = g_gpu;
  ++g_ctr.gp0_write_count;
  switch (s.gp0_state) {
    case kGp0Idle: {
      uint32_t op = word >> 24;
      int n = kGp0Table.e[op].words;
      if (n == 0) unknown_command(word);
      if (n < 0) {
        s.polyline_has_prev = 0;
        s.polyline_color = s.polyline_prev_c = to15(word);
        // A polyline's semi-transparency is set once from its command word, since its vertices do
        // not pass through a handler that would call set_semi.
        s.polyline_semi_trans = (word >> 25) & 1;
        gr_set_semi_transparency(static_cast<int>(s.polyline_semi_trans),
                                 static_cast<int>(s.semi_transparency));
        ++g_ctr.draw;
        ++g_ctr.opcode_count[op];
        // Bit 4 of the opcode separates the two kinds: 0x48 to 0x4F have it clear and are
        // single-coloured, 0x58 to 0x5F have it set and are shaded.
        s.gp0_state = (op & 0x10) ? kGp0ShadedPolyline : kGp0Polyline;
        return;
      }
      s.gp0_cmd_buf[0] = word;
      // Only the first word's address is kept. Precision lookups later find word i of the command
      // at this address + 4 * i.
      s.gp0_cmd_source_addr = s.gp0_next_source_addr;
      if (n == 1) {
        s.gp0_words_collected = s.gp0_words_needed = 1;
        gp0_execute_command();
      } else {
        s.gp0_state = kGp0Parameters;
        s.gp0_words_collected = 1;
        s.gp0_words_needed = static_cast<uint32_t>(n);
      }
      return;
    }
    case kGp0Parameters:
      if (s.gp0_words_collected < kCmdBufWords) s.gp0_cmd_buf[s.gp0_words_collected] = word;
      if (++s.gp0_words_collected >= s.gp0_words_needed) {
        // The state must be idle before the handler runs, because an upload command switches it to
        // the pixel state. Resetting it afterwards would make the pixel words decode as commands.
        s.gp0_state = kGp0Idle;
        gp0_execute_command();
      }
      return;
    case kGp0VramUpload:
      upload_word(word);
      return;
    case kGp0Polyline: {
      // polyline_has_prev is 0 before the first vertex, 1 after it and 2 from the second on. The
      // end mark counts only from 2, so the first two words are taken as vertices even if they
      // look like the end mark.
      if (s.polyline_has_prev >= 2 && (word & kPolyTerminatorMask) == kPolyTerminator) {
        s.gp0_state = kGp0Idle;
        return;
      }
      Vtx p = parse_vertex(word);
      p.x += s.draw_offset_x;
      p.y += s.draw_offset_y;
      // The previous point is stored with the offset already added, so both ends compare in the
      // same space. A segment that is too long is skipped, but its end still becomes the start of
      // the next one.
      if (s.polyline_has_prev != 0 && std::abs(p.x - s.polyline_prev_x) <= 1023 &&
          std::abs(p.y - s.polyline_prev_y) <= 511)
        gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, p.x, p.y, s.polyline_color);
      s.polyline_has_prev = s.polyline_has_prev == 0 ? 1 : 2;
      s.polyline_prev_x = p.x;
      s.polyline_prev_y = p.y;
      return;
    }
    case kGp0ShadedPolyline: {
      // In the shaded form polyline_has_prev tells what comes next: 0 the first vertex, 1 the
      // second colour, 2 a vertex, 3 a colour or the end mark. The end mark is recognised only in
      // step 3, after at least two vertices, and only where a colour is due, so a vertex with the
      // same bit pattern is not mistaken for it.
      if (s.polyline_has_prev == 0) {
        Vtx p = parse_vertex(word);
        s.polyline_prev_x = p.x + s.draw_offset_x;
        s.polyline_prev_y = p.y + s.draw_offset_y;
        s.polyline_prev_c = s.polyline_color;
        s.polyline_has_prev = 1;
      } else if (s.polyline_has_prev == 1 || s.polyline_has_prev == 3) {
        if (s.polyline_has_prev == 3 && (word & kPolyTerminatorMask) == kPolyTerminator) {
          s.gp0_state = kGp0Idle;
          return;
        }
        s.polyline_color = to15(word);
        s.polyline_has_prev = 2;
      } else {
        Vtx p = parse_vertex(word);
        p.x += s.draw_offset_x;
        p.y += s.draw_offset_y;
        if (std::abs(p.x - s.polyline_prev_x) <= 1023 && std::abs(p.y - s.polyline_prev_y) <= 511)
          gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, p.x, p.y,
                              s.polyline_color);
        // The end point and its colour become the start of the next segment, so neighbouring
        // segments share the colour at their joint.
        s.polyline_prev_x = p.x;
        s.polyline_prev_y = p.y;
        s.polyline_prev_c = s.polyline_color;
        s.polyline_has_prev = 3;
      }
      return;
    }
    default:
      // A state outside the parser's cannot be reached through the decoder or a
      // validated snapshot; recover to idle rather than misread data.
      s.gp0_state = kGp0Idle;
      return;
  }
}

}  // namespace

// Drops a half-collected command and forgets its source addresses, so the next word is decoded as
// a new command and no precision lookup uses an old address. Drawing settings and counters are not
// touched.
void gp0_reset_decoder() {
  GpuState& s = g_gpu;
  s.gp0_state = kGp0Idle;
  s.gp0_words_collected = s.gp0_words_needed = 0;
  s.gp0_next_source_addr = s.gp0_cmd_source_addr = kNoSource;
  std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
}

}  // namespace tav_gpu

using namespace tav_gpu;

extern "C" {

void gpu_set_strict_commands(int on) { s_strict_commands = on != 0; }

// Returns the count including the command word, -1 for a polyline and 0 for an unknown opcode. The
// argument is the opcode itself in the low eight bits, not a whole GP0 word.
int gp0_command_word_count(uint32_t command) { return kGp0Table.e[command & 0xFF].words; }
int gpu_gp0_command_word_count(uint32_t command) { return gp0_command_word_count(command); }

// Applies to the words written after it and is latched when a command's first word arrives.
// Calling it in the middle of a command does not change that command's address.
void gpu_set_gp0_source(uint32_t source) { g_gpu.gp0_next_source_addr = source; }

// Holds the core's execution-phase marker at 4 (the GPU consuming GP0
// words) and puts the caller's phase back.
class Gp0Phase {
 public:
  Gp0Phase() : saved_(g_exec_phase) { g_exec_phase = 4; }
  ~Gp0Phase() { g_exec_phase = saved_; }
  Gp0Phase(const Gp0Phase&) = delete;
  Gp0Phase& operator=(const Gp0Phase&) = delete;

 private:
  int saved_;
};

// Entry for single words. The phase object restores the marker on each way out of the body, and
// since it saves the previous value, nested use puts back the outer phase.
void gpu_write_gp0(uint32_t word) {
  Gp0Phase phase;
  write_gp0_body(word);
}

}  // extern "C"

// The words as gpu_write_gp0 takes them one after another, word i from
// source address addr + 4 * i (every one unknown when addr is kNoSource);
// an upload's pixel words go in one loop.
void tav_gpu::gp0_write_run(uint32_t addr, const uint32_t* words, uint32_t count) {
  Gp0Phase phase;
  GpuState& s = g_gpu;
  auto source = [addr](uint32_t i) { return addr == kNoSource ? kNoSource : addr + 4 * i; };
  uint32_t i = 0;
  while (i < count) {
    s.gp0_next_source_addr = source(i);
    if (s.gp0_state == kGp0VramUpload) {
      // At least one word is taken here, because the state is upload and words remain, so the
      // outer loop always moves on and i - 1 is valid. The upload may end early; the words left
      // over are then decoded as commands by the next turn.
      i += upload_words(words + i, count - i);
      // Leaves the address of the last word consumed, the same value the word-by-word path would
      // have left.
      s.gp0_next_source_addr = source(i - 1);
      continue;
    }
    write_gp0_body(words[i++]);
  }
}

extern "C" {

// Feeds one list node to the parser. A command that lies wholly inside the node while the parser
// is idle is copied into the buffer in one go and run; anything else goes word by word, which lets
// a command, upload or polyline continue from one node into the next.
void gpu_submit_gp0_node(uint32_t base, uint32_t count, const uint32_t* words) {
  // An empty node (an ordering table's slot with nothing in it, half the
  // nodes of a frame) only counts its rank: no GP0 word is consumed.
  if (count == 0) {
    g_ctr.ot_rank = static_cast<uint16_t>(g_ctr.ot_rank + 1);
    return;
  }
  if (!words) return;
  Gp0Phase phase;
  GpuState& s = g_gpu;
  uint32_t e = 0;
  while (e < count) {
    uint32_t word = words[e];
    uint32_t op = word >> 24;
    int n = kGp0Table.e[op].words;
    uint32_t addr = hook_resolve(base + 4 + 4 * e);
    // Polylines and unknown opcodes have n <= 0 and need the state machine. A command cut off by
    // the node's end does too, since the rest of its words come from a later node.
    if (s.gp0_state != kGp0Idle || n <= 0 || count - e < static_cast<uint32_t>(n)) {
      s.gp0_next_source_addr = addr;
      write_gp0_body(word);
      ++e;
      continue;
    }
    std::memcpy(s.gp0_cmd_buf, words + e, sizeof(uint32_t) * static_cast<uint32_t>(n));
    g_ctr.gp0_write_count += static_cast<uint32_t>(n);
    s.gp0_cmd_source_addr = addr;
    // This is the address of the command's last word, not the one after: with e = 0 and n = 4 it
    // is base + 16, where payload word 3 lies. The word-by-word path ends with the same value.
    s.gp0_next_source_addr = hook_resolve(base + 4 * (e + static_cast<uint32_t>(n)));
    s.gp0_words_collected = s.gp0_words_needed = static_cast<uint32_t>(n);
    gp0_execute_command();
    e += static_cast<uint32_t>(n);
  }
}

// Copies the finished rectangle out of VRAM into a packed buffer, row by row, and hands it to the
// renderer. Reading back from VRAM rather than keeping the incoming words means the mask rules and
// wraparound are already applied. The largest rectangle, 1024 by 512, exactly fills the buffer.
void gp0_commit_cpu_to_vram(void) {
  GpuState& s = g_gpu;
  uint32_t x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
  if (w && h) {
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c)
        s_vram_write_pixels[r * w + c] = g_vram[((y + r) & 0x1FF) * 1024 + ((x + c) & 0x3FF)];
  }
  gr_vram_upload_commit(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                        static_cast<int>(h), s_vram_write_pixels);
  // In 24-bit display mode the uploaded area is also noted for the display side, before the upload
  // is closed.
  if (gpu_display_is_depth24()) d24_note_upload(x, y, w, h);
  s.gp0_state = kGp0Idle;
  s.vram_write_remaining = 0;
  if (g_hooks && g_hooks->text_xlate_vram_upload)
    g_hooks->text_xlate_vram_upload(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                    static_cast<int>(h));
}

// Sets perspective weights for the next textured triangle from the depths recorded for its vertex
// words. Correction is switched off first, so each early return leaves ordinary affine texturing
// and not the previous triangle's weights. All three vertices must have a depth; a single miss
// gives up the triangle.
void prepare_texture_triangle(int i0, int i1, int i2) {
  gr_set_perspective_triangle(0, 0, 0, 0);
  ++s_texcorr[0];
  if (!s_texture_correction_enabled) {
    ++s_texcorr[2];
    return;
  }
  if (g_gpu.gp0_cmd_source_addr == kNoSource) {
    ++s_texcorr[3];
    return;
  }
  const int idx[3] = {i0, i1, i2};
  double inv[3];
  for (int k = 0; k < 3; ++k) {
    uint32_t word = g_gpu.gp0_cmd_buf[idx[k] & 15];
    uint32_t addr = g_gpu.gp0_cmd_source_addr + 4u * static_cast<uint32_t>(idx[k]);
    uint32_t key = hook_packet_key(addr);
    uint16_t z = 0;
    int ok = g_hooks && g_hooks->precision_load_word ? g_hooks->precision_load_word(key, word, &z) : 0;
    if (!ok || z == 0) {
      ++s_texcorr[4];
      return;
    }
    double depth = z;
    // 0xFFFF is the largest value the 16-bit depth can hold, so the real depth may be greater. The
    // hook may supply it; an answer of 0 or less keeps 65535.
    if (z == 0xFFFF && g_hooks->unclamped_depth) {
      double u = g_hooks->unclamped_depth(key, word);
      if (u > 0) depth = u;
    }
    inv[k] = 1.0 / depth;
  }
  // The weights are 1 / depth scaled so that the nearest vertex gets 1. Depths 100, 200 and 400
  // give 0.01, 0.005 and 0.0025, and after division 1, 0.5 and 0.25. Only their ratios matter, and
  // the scaling keeps them in a good range for float.
  double m = std::max({inv[0], inv[1], inv[2]});
  if (!(m > 0)) {
    ++s_texcorr[4];
    return;
  }
  ++s_texcorr[1];
  gr_set_perspective_triangle(1, static_cast<float>(inv[0] / m), static_cast<float>(inv[1] / m),
                              static_cast<float>(inv[2] / m));
}

// Call before each single-coloured textured draw, since both settings stay in the renderer. The
// blend mode comes from the current environment, so a polygon's own page must be applied first.
void setup_textured_draw(uint32_t colour, uint32_t semi_transparent, uint32_t raw_texture) {
  gr_set_color_modulation(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                          static_cast<int>((colour >> 16) & 0xFF), static_cast<int>(raw_texture));
  gr_set_semi_transparency(static_cast<int>(semi_transparent),
                           static_cast<int>(g_gpu.semi_transparency));
}

void gpu_ws_begin_linked_list(void) { g_ctr.ll_rank = -1; }
void gpu_set_gp0_linked_list_node(uint32_t node_addr, int stage) {
  (void)node_addr;
  // Only nodes without payload raise the rank. Starting from -1, the first empty node gives 0 and
  // the next 1, so packets after it carry the rank of the last empty node, or -1 if there was
  // none.
  if (stage == 0) g_ctr.ll_rank = g_ctr.ll_rank < 0 ? 0 : g_ctr.ll_rank + 1;
}
void gpu_ws_end_linked_list(void) { g_ctr.ll_rank = -1; }
void gpu_ws_restore_linked_list_rank(int rank) { g_ctr.ll_rank = rank; }
int gpu_ot_rank(void) { return g_ctr.ot_rank; }

int gpu_ws_framebuffers(int* out) {
  // A null out only asks for the count. Otherwise out must have room for four entries; unused ones
  // are not written.
  for (int i = 0; i < s_fb_n && out; ++i) out[i] = s_fb_base[i];
  return s_fb_n;
}

// ---------------------------------------------------------------------------
// GP1

void gpu_write_gp1(uint32_t word) {
  GpuState& s = g_gpu;
  uint32_t op = (word >> 24) & 0x3F;
  if (ws::g_cfg.mode != 0) gpu_ws_note_display_change();
  switch (op) {
    case 0x00:
      gpu_reset_state(0);
      return;
    case 0x01:
      // An upload in progress must be closed in the renderer while the state still shows it, so
      // this comes before the return to idle. The pixels already written stay in VRAM.
      if (s.gp0_state == kGp0VramUpload) gr_vram_upload_set_open(0);
      s.gp0_state = kGp0Idle;
  s.gp0_words_collected = s.gp0_words_needed = 0;
      s.vram_write_remaining = 0;
      return;
    case 0x02:
      s.irq1_flag = 0;
      return;
    case 0x03:
      s.display_disabled = word & 1;
      return;
    case 0x04:
      s.dma_direction = word & 3;
      return;
    case 0x05:
      s.display_area_x = word & 0x3FF;
      s.display_area_y = (word >> 10) & 0x1FF;
      note_framebuffer(static_cast<int>(static_cast<uint32_t>(s.display_area_x)));
      hook_timeline(2, s.display_area_x, s.display_area_y);
      return;
    case 0x06:
      s.h_display_x1 = word & 0xFFF;
      s.h_display_x2 = (word >> 12) & 0xFFF;
      return;
    case 0x07: {
      uint32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
      uint32_t h = y2 > y1 ? y2 - y1 : 0;
      // In 24-bit mode a change of picture height, or a height of 0, forgets the uploaded width
      // and sets the hold counter to 3. A height of 0 is not remembered, so going from 240 to 0
      // and back to 240 triggers this once, at the 0.
      if ((s.display_depth & 1) && s.d24_prev_disp_h != 0 && (h == 0 || h != s.d24_prev_disp_h)) {
        s.d24_upload_x1 = 0;
        s.d24_present_hold = 3;
      }
      if (h != 0) s.d24_prev_disp_h = h;
      s.v_display_y1 = y1;
      s.v_display_y2 = y2;
      return;
    }
    case 0x08: {
      s.hres1 = word & 3;
      s.vres = (word >> 2) & 1;
      s.video_mode = (word >> 3) & 1;
      psx_video_timing_set_pal(static_cast<int>(s.video_mode));
      uint32_t depth = (word >> 4) & 1;
      // The 24-bit upload tracking describes only the mode it was gathered in, so it is cleared
      // when the depth really changes. The comparison must come before display_depth is
      // overwritten below.
      if (depth != s.display_depth) {
        s.d24_upload_x1 = 0;
        d24_clear_rows();
        s.d24_streaming = 0;
      }
      s.vertical_interlace = (word >> 5) & 1;
      // Without interlace there is only one field, so the field number goes back to 0 and does not
      // keep a leftover 1.
      if (!s.vertical_interlace) s.interlace_field = 0;
      s.reverse_flag = (word >> 7) & 1;
      s.hres2 = (word >> 6) & 1;
      s.display_depth = depth;
      gr_display_mode_changed();
      return;
    }
    default:
      break;
  }
  if (op >= 0x10 && op <= 0x1F) {
    uint32_t last = s.gpuread_data_last, v;
    // The answer replaces only the low bits, 20 for the window and area and 22 for the offset; the
    // upper bits repeat the last value read. An offset of -16 is returned as 0x7F0. Indexes not
    // listed return at once and leave the read value unchanged.
    switch (word & 0xF) {
      case 2: v = (last & 0xFFF00000u) | s.texture_window_value; break;
      case 3: v = (last & 0xFFF00000u) | s.draw_area_top << 10 | s.draw_area_left; break;
      case 4: v = (last & 0xFFF00000u) | s.draw_area_bottom << 10 | s.draw_area_right; break;
      case 5:
        v = (last & 0xFFC00000u) | (static_cast<uint32_t>(s.draw_offset_x) & 0x7FF) |
            (static_cast<uint32_t>(s.draw_offset_y) & 0x7FF) << 11;
        break;
      case 7: v = 2; break;
      case 8: v = 0; break;
      default: return;
    }
    s.gpuread_data_last = s.gpuread_latch = v;
    return;
  }
  // 0x09-0x0F and 0x20-0x3F: later GPU revisions' commands (texture disable,
  // VRAM size); no game needs them, so they are ignored unless strict.
  char msg[96];
  std::snprintf(msg, sizeof msg, "GPU GP1 unknown command 0x%02X (word 0x%08X)", op, word);
  if (s_strict_commands) psx_fatal_halt(msg);
  if (!s_logged_gp1_unknown) {
    s_logged_gp1_unknown = true;
    psx_log_problem("tavrun: %s ignored", msg);
  }
}

// ---------------------------------------------------------------------------
// Diagnostics and switches

uint64_t gpu_get_gp0_count(void) { return g_ctr.gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  *nop = g_ctr.nop;
  *fill = g_ctr.fill;
  *draw = g_ctr.draw;
  *env = g_ctr.env;
  *copy = g_ctr.copy;
}

uint32_t gpu_get_opcode_count(unsigned op) { return g_ctr.opcode_count[op & 0xFF]; }

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, int* y1, int* y2, int* hres1, int* hres2) {
  if (x1) *x1 = g_gpu.h_display_x1;
  if (x2) *x2 = g_gpu.h_display_x2;
  if (y1) *y1 = static_cast<int>(static_cast<uint32_t>(g_gpu.v_display_y1));
  if (y2) *y2 = static_cast<int>(static_cast<uint32_t>(g_gpu.v_display_y2));
  if (hres1) *hres1 = static_cast<int>(static_cast<uint32_t>(g_gpu.hres1));
  if (hres2) *hres2 = static_cast<int>(static_cast<uint32_t>(g_gpu.hres2));
}

// Returns 1 only while pixel words are still expected. Otherwise it returns 0 and leaves the
// outputs unwritten, so callers must check the result before using them.
int gpu_vram_upload_rect(int* x, int* y, int* w, int* h) {
  const GpuState& s = g_gpu;
  if (s.gp0_state != kGp0VramUpload) return 0;
  if (x) *x = s.vram_write_x;
  if (y) *y = s.vram_write_y;
  if (w) *w = s.vram_write_w;
  if (h) *h = s.vram_write_h;
  return 1;
}

void gpu_get_draw_area(GpuDrawArea* out) {
  const GpuState& s = g_gpu;
  out->left = static_cast<int32_t>(s.draw_area_left);
  out->top = static_cast<int32_t>(s.draw_area_top);
  out->right = static_cast<int32_t>(s.draw_area_right);
  out->bottom = static_cast<int32_t>(s.draw_area_bottom);
  out->offset_x = s.draw_offset_x;
  out->offset_y = s.draw_offset_y;
}

void gpu_get_drawing_environment(GpuDrawingEnvironment* out) {
  const GpuState& s = g_gpu;
  gpu_get_draw_area(&out->area);
  out->mode = s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7 |
              s.dither_enabled << 9 | s.set_mask_bit << 11 | s.check_mask_bit << 12 |
              s.texture_disable << 15;
  out->texture_window = s.texture_window_value;
}

uint16_t gpu_vram_peek(unsigned x, unsigned y) {
  // Positions outside the 1024 by 512 VRAM read as 0 and do not wrap, unlike transfers.
  if (x > 1023 || y > 511) return 0;
  return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}

void gpu_arm_shaded_quad_capture(void) {
  s_sq_armed = 1;
  s_sq_count = 0;
}

// Reading ends the capture. The pointer leads to the shared static buffer, not a copy, and its
// contents hold until a new capture is armed and filled.
int gpu_get_shaded_quad_capture(GpuShadedQuadCapture** out) {
  s_sq_armed = 0;
  *out = s_sq_buf;
  return s_sq_count;
}

uint32_t gpu_get_a0_count(void) { return g_a0_history_count; }

int gpu_get_a0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* fw0,
                       uint32_t* fw1, uint32_t* words) {
  // Index 0 is the first upload recorded, and entries keep their index because this history never
  // wraps. A return of 0 leaves the outputs unwritten.
  if (i >= g_a0_history_count) return 0;
  const A0Entry& e = g_a0_history[i];
  *x = e.x;
  *y = e.y;
  *w = e.w;
  *h = e.h;
  *fw0 = e.first[0];
  *fw1 = e.first[1];
  *words = e.words;
  return 1;
}

int gpu_get_a0_extra(uint32_t i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]) {
  if (i >= g_a0_history_count) return 0;
  const A0Entry& e = g_a0_history[i];
  *function = e.func;
  *sp = e.sp;
  *ra = e.ra;
  *s1 = e.s1;
  std::memcpy(stack, e.stack, sizeof e.stack);
  return 1;
}

int gpu_get_a0_src(uint32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
  if (i >= g_a0_history_count) return 0;
  const A0Entry& e = g_a0_history[i];
  *s2 = e.s2;
  *a0 = e.a0;
  *a1 = e.a1;
  *frame = e.frame;
  return 1;
}

uint64_t gpu_get_c0_total(void) { return g_c0_history_count; }
uint32_t gpu_get_c0_count(void) {
  return static_cast<uint32_t>(g_c0_history_count < 256 ? g_c0_history_count : 256);
}

static const C0Entry* c0_entry(uint32_t i) {
  if (i >= gpu_get_c0_count()) return nullptr;
  // Turns an age into a slot, index 0 being the oldest entry kept. Before 256 transfers the two
  // are equal. After 300, the ring holds transfers 44 to 299, and index 0 gives (300 + 0) & 0xFF =
  // 44.
  uint32_t slot = g_c0_history_count < 256 ? i : static_cast<uint32_t>((g_c0_history_count + i) & 0xFF);
  return &g_c0_history[slot];
}

int gpu_get_c0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h,
                       uint32_t* function, uint32_t* sp, uint32_t* s1, uint32_t* read0,
                       uint32_t* read1, uint32_t* reads) {
  const C0Entry* e = c0_entry(i);
  if (!e) return 0;
  *x = e->x;
  *y = e->y;
  *w = e->w;
  *h = e->h;
  *function = e->func;
  *sp = e->sp;
  *s1 = e->s1;
  *read0 = e->first[0];
  *read1 = e->first[1];
  *reads = e->reads;
  return 1;
}

uint32_t gpu_get_c0_frame(uint32_t i) {
  const C0Entry* e = c0_entry(i);
  // 0 is returned for an index out of range, so it cannot be told apart from an entry recorded in
  // frame 0.
  return e ? e->frame : 0;
}

// Precise geometry is wanted by texture correction, geometry correction, the
// precise-NCLIP setting and native-wide projection correction.
static int s_render_projective = 0, s_render_scope = 0, s_native_wide_projection_correction = 0;
static int s_precise_nclip_cfg = 0;
static uint32_t s_native_wide_projection_vertices = 0;
static void* s_render_pgxp_scope = nullptr;

// Works out the precision switch from all the settings that want it, so turning one off does not
// disable it for the others. Each setter here that feeds it calls it after storing its value.
// Without the hook nothing happens, but the settings are kept.
void gpu_pgxp_rederive_enable(void) {
  if (!g_hooks || !g_hooks->pgxp_set_enabled) return;
  if (s_texture_correction_enabled) {
    g_hooks->pgxp_set_enabled(1);
    return;
  }
  int geometry = g_hooks->gte_geometry_correction_enabled ? g_hooks->gte_geometry_correction_enabled() : 0;
  g_hooks->pgxp_set_enabled(geometry || s_precise_nclip_cfg || s_native_wide_projection_correction);
}

void gpu_set_precise_nclip_config(int on) {
  s_precise_nclip_cfg = on != 0;
  gpu_pgxp_rederive_enable();
}

int gpu_ws_precise_nclip_enabled(void) { return s_precise_nclip_cfg; }

void gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on != 0;
  gpu_pgxp_rederive_enable();
}

static void set_projection_tracking(int on) {
  if (g_hooks && g_hooks->pgxp_set_projection_tracking) g_hooks->pgxp_set_projection_tracking(on);
}

// True only when the switch is on, the scope is open and a render pass is active, so the setting
// alone is not enough.
int gpu_render_projective_enabled(void) {
  int pass = g_hooks && g_hooks->render_pass_active ? g_hooks->render_pass_active() : 0;
  return s_render_projective && s_render_scope && pass;
}

// Returns 1 when the scope was opened, was already open or is not wanted, and 0 only when it was
// wanted and could not be opened. The scope is a flag, not a count: after two begins, the first
// end closes it.
int gpu_render_projective_begin(void) {
  if (!s_render_projective || s_render_scope) return 1;
  if (!g_hooks || !g_hooks->pgxp_projective_scope_begin ||
      !g_hooks->pgxp_projective_scope_begin(&s_render_pgxp_scope))
    return 0;
  s_render_scope = 1;
  return 1;
}

void gpu_render_projective_end(void) {
  // Tests the open scope and not the setting, so a scope opened earlier is still closed if the
  // setting was turned off in between.
  if (!s_render_scope) return;
  if (g_hooks && g_hooks->pgxp_projective_scope_end) g_hooks->pgxp_projective_scope_end(&s_render_pgxp_scope);
  s_render_scope = 0;
}

void psx_mod_set_render_projective(int on) {
  s_render_projective = on != 0;
  // Two settings share the tracking hook, so both setters pass on the combination of the two.
  // Passing only their own value would switch tracking off under the other.
  set_projection_tracking(s_render_projective || s_native_wide_projection_correction);
}

void psx_mod_set_native_wide_projection_correction(int on) {
  s_native_wide_projection_vertices = 0;
  s_native_wide_projection_correction = on != 0;
  set_projection_tracking(s_native_wide_projection_correction || s_render_projective);
  gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint32_t* vertices) {
  if (vertices) *vertices = s_native_wide_projection_vertices;
  return s_native_wide_projection_correction;
}

void psx_mod_set_native_wide_near_clip(int on) { (void)on; }

// Bank support needs the OpenGL renderer, numbered 1 here as in the shaded textured triangle
// handler, and the hook's own agreement.
int psx_mod_texture_banks_supported(void) {
  return gr_backend() == 1 && g_hooks && g_hooks->gl_texture_banks_supported &&
         g_hooks->gl_texture_banks_supported();
}
int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }
uint32_t gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }
void gpu_texture_correction_stats(uint64_t* calls, uint64_t* applied, uint64_t* off,
                                  uint64_t* no_source, uint64_t* failed) {
  if (calls) *calls = s_texcorr[0];
  if (applied) *applied = s_texcorr[1];
  if (off) *off = s_texcorr[2];
  if (no_source) *no_source = s_texcorr[3];
  if (failed) *failed = s_texcorr[4];
}

// No ring of GP0 words is kept, so these functions report nothing stored: capacity, total and
// frame span are 0 and a dump copies no words. The maximum of 12 is the word count of the longest
// fixed-length command, the shaded textured quad.
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint64_t gpu_gp0_ring_total(void) { return 0; }
int gpu_gp0_ring_max_words(void) { return 12; }
void gpu_gp0_ring_set_frozen(int frozen) { (void)frozen; }
int gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, int capacity) {
  (void)frame, (void)out, (void)capacity;
  return 0;
}
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest) {
  if (oldest) *oldest = 0;
  if (newest) *newest = 0;
}

}  // extern "C"
