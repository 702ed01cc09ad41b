// Widescreen engine: the configuration setters start-up calls, the site
// queries the interpreter and generated code ask (through the core's hook
// table), the native-wide transforms the GP0 decoder applies, and the
// numbers presentation reads.
//
// WsMode: 0 off, 1 squash (the geometry engine narrows x, presentation
// stretches the 4:3 picture), 2 native wide (the picture is drawn wider
// and presented 1:1). With mode 0 and no forced margin every query answers
// as the game's own code does.
#pragma once
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- configuration ----
void gpu_ws_configure(int aspect_w, int aspect_h, uint32_t anchor_addr, uint32_t hud_sprt, int mode);
int gpu_ws_mode(void);
// The display registers changed (GP1): the engine derives its widths again.
void gpu_ws_note_display_change(void);
void gpu_ws_get_ratio(int* cfg_num, int* cfg_den, int* xnum, int* xden);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_cull_guard_pixels(int px);
void gpu_ws_set_activation_guard_pixels(int px);
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale_pct);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled(void);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_local_view_only(int on);
int gpu_ws_local_view_only(void);
void gpu_ws_set_local_view_scope(int on);
void gpu_ws_set_margin_override(int px);  // -1: automatic
void gpu_ws_set_gte_sxy_tracking(int on);
// Every screen position the geometry engine projects, while tracking is on
// and the picture is squashed (and not presented plain 4:3); a position
// counts as recent for the 8 frames after it was produced.
void gpu_ws_note_gte_sxy(int32_t x, int32_t y);
int gpu_ws_gte_sxy_recent(int x, int y);
void gpu_ws_set_native_scene_predicate(int (*fn)(void));
void psx_mod_set_world_scene_predicate(int (*fn)(void));
extern int g_ws_tex_edge_pct;

// ---- site tables (addresses masked with 0x1FFFFFFF) ----
int gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int count);
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                   int nr);
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
int gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep,
                                 int nk);
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int width);
int psx_ws_clip_edge_width(void);
void gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks, int count);
void gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* expected, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count);
void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operands,
                                 const uint32_t* half_extents, int count);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count);
int gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count);
void gpu_ws_set_sxy_cull_sites(const uint32_t* counts, const uint32_t* addrs4, const uint32_t* words4,
                               const uint32_t* regs4, const uint32_t* fold_addrs, const uint32_t* fold_words,
                               int count);
void psx_ws_set_backdrop_sites(const uint32_t* addrs, int count);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int count);
void gpu_ws_set_cull_imms(const uint32_t* widths, int width_count, const uint32_t* heights, int height_count);
// The background layer's value sites (the instruction whose result a layer
// hook widens; 0 = none).
void gpu_ws_set_bg2d_sites(uint32_t count_site, uint32_t startcol_site, uint32_t startx_site, uint32_t stream_left_site,
                           uint32_t stream_right_site, uint32_t bufbase_site, uint32_t cap_site);
void gpu_ws_clear_sites(void);
int gpu_ws_sites_configured(void);
// Re-derives the core's g_psx_ws_sites_live gate.
void gpu_ws_refresh_sites_live(void);
extern int g_psx_ws_sxy_cull_n;

// ---- site queries ----
int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int psx_ws_is_cull_w_imm(uint32_t value);
int psx_ws_auto_cull_on(void);
int psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, uint32_t (*read_word)(uint32_t));
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

int psx_ws_x_margin(void);
int psx_ws_x_margin_320(void);
int psx_ws_activation_margin(void);
int psx_ws_cull_slti(int32_t rs, int32_t imm);
int psx_ws_cull_slti_lower(int32_t rs, uint32_t word);
int psx_ws_cull_sltiu(uint32_t rs, int32_t imm);
int psx_ws_cull_vxrange(uint32_t rs, int32_t imm);
int psx_ws_cull_bltz(int32_t rs);
int psx_ws_cull_bgez(int32_t rs);
int psx_ws_cull_bltz_hi(int32_t rs);
int psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt);
uint32_t psx_ws_cull_lui_hi(uint32_t imm16, uint32_t unused, uint32_t plain);
int32_t psx_ws_screen_x_bound(int32_t v);
uint32_t psx_ws_player_x_bound(uint32_t v);
uint32_t psx_ws_xclip_bound(uint32_t v);
uint32_t psx_ws_clip_edge_x(uint32_t v, int32_t width);
int32_t psx_ws_plane_nx(int32_t v);
int32_t psx_ws_depth_bound(int32_t v);
uint32_t psx_ws_cull_sxy_and(uint32_t a, uint32_t b);
int psx_ws_cull_keep_result(int guest_result, int forced);
int psx_ws_masked_reject(uint32_t value, uint32_t mask);
int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t value, int taken);
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, int32_t value, int taken);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t guest, uint32_t* out);
int32_t psx_ws_cull_scale(int32_t value, int32_t half_extent);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);
int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out);
int psx_ws_aspect_cone_contains(int32_t ox, int32_t oy, int32_t oz, int32_t fx, int32_t fz, int32_t fy, int32_t cosine,
                                int32_t margin);
// Aspect-cone sites (SLT, or SLTI carrying the cosine threshold): a null
// optional array gives 0 (queue_guards: 1); forward_offsets null gives 0, 2,
// 4; the three-entry queue arrays null give zeros. Resets the per-object
// state and every counter; the count stored.
typedef struct GpuWsAspectConeCounters {
  uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
} GpuWsAspectConeCounters;
typedef struct GpuWsAspectConeSiteDebug {
  uint32_t address;  // the site with bit 31 set
  GpuWsAspectConeCounters n;
} GpuWsAspectConeSiteDebug;
int gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosine_thresholds,
                           const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                           const uint32_t* y_regs, const uint32_t* queue_guards, int count, uint32_t forward_addr,
                           const uint32_t* forward_offsets, uint32_t object_type_offset, uint32_t hysteresis_pixels,
                           uint32_t queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                           const uint32_t* queue_type_masks);
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out);
void gpu_ws_get_aspect_cone_stats(GpuWsAspectConeCounters* total, uint32_t high_water[3]);
// At a configured site (and expected word, when word is nonzero): the
// replacement of the guest's result (1 = outside) through out, reading the
// object's registers from cpu; 0 when pc is no site. The second form reads
// the running CPU.
struct CPUState;
int psx_ws_aspect_cone_result(const struct CPUState* cpu, uint32_t pc, uint32_t word, uint32_t guest, uint32_t* out);
int psx_ws_aspect_cone_site(uint32_t pc, uint32_t word, uint32_t guest, uint32_t* out);
void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened);
int32_t psx_ws_backdrop_x(int32_t v);

// ---- backdrops drawn from code ----
// Adaptive preloading (-2) moves the two column offsets of a detected
// backdrop apart by the margin; 0 leaves them. The interpreter's flag for
// its own substitutions, and the backdrop table range it publishes.
extern int g_ws_bd_margin;
extern int g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
void gpu_ws_set_adaptive_backdrop_preload(int on);
// 1 while automatic backdrop handling applies (native wide, auto_backdrop).
int psx_ws_backdrop_preload(uint32_t a, uint32_t b);
// A backdrop column value v moved outwards: right nonzero for the right
// side; magnitude the distance between the two offsets.
int32_t psx_ws_backdrop_value(int32_t v, int right, int32_t magnitude);
// The kind of site in the code window words[count] that starts at guest
// address window_base: 0 none, 1 or 2 the two add sites of a
// camera-divided-by-ten backdrop offset, with the distance between them.
int psx_ws_backdrop_kind_at(const uint32_t* words, int count, uint32_t window_base, uint32_t site, int* magnitude);
// The interpreter's substitution at ADDI, ADDIU, ADDU and OR: 1 with the
// destination's value in *value when the instruction is a backdrop add.
int psx_ws_backdrop_site(struct CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* value);
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                               int32_t cnt, uint32_t base, uint32_t dl);
int psx_ws_backdrop_ring_json(char* buf, int size);
// The renderers' backdrop phase mode (1 = the backdrop is what a frame
// draws before its first shaded polygon) and the stretch's debug filter
// settings (a packet address range and a palette) with its counters.
extern int g_ws_bd_phase_mode;
typedef struct GpuWsDbgStretch {
  int mode;
  uint32_t lo, hi, clut;
  uint32_t matched, matched_tagged, applied;
} GpuWsDbgStretch;
extern GpuWsDbgStretch g_ws_dbg_stretch;
// The renderers' backdrop stretch of a wide copy. What the engine says of
// the primitive being decoded is asked on the emulation thread (the OpenGL
// render thread replays it with the primitive); where the surface is known
// the rule below turns it into a stretch, and counts it.
extern int g_ws_bd_phase_thresh;
typedef struct GpuWsBackdropAsk {
  // 0 no backdrop, 1 backdrop, 2 a textured polygon under textured edges,
  // -1 backdrop when every vertex x lies within thresh pixels of the
  // display buffer's columns.
  int32_t gate;
  int32_t edges;  // gate 2 keeps the centre band and spreads beyond it
  int32_t pct, thresh, edge_pct;  // the settings in force when asked
  uint32_t src;                   // the command's guest packet address
} GpuWsBackdropAsk;
// The OpenGL renderer's gate for an untextured or textured primitive: with
// the stretch on, an untextured primitive under the flat backdrop; else in
// phase mode the engine's verdict; else (-1) an untagged primitive by the
// vertex threshold (g_ws_bd_phase_thresh, initially 24).
GpuWsBackdropAsk gpu_ws_backdrop_ask(int textured);
// The software rasteriser's: with the stretch on, the engine's verdict.
GpuWsBackdropAsk gpu_ws_backdrop_ask_raster(void);
typedef struct GpuWsStretch {
  int on;
  // h 0: x' = c + (x - c) * f. h > 0: the band [c - h, c + h] keeps its
  // place, x beyond it moves to the band's edge plus f times its distance
  // from that edge. VRAM x.
  float f, c, h;
} GpuWsStretch;
// The stretch of the asked primitive, with vertex x values xs[n] (VRAM x;
// a rectangle's two edges), into wide target `target` (the renderer's
// nonzero name for it) of the display buffer at base, on a surface wide_w
// wide with margin off (1x pixels). Counted below. Any thread.
GpuWsStretch gpu_ws_backdrop_stretch_by(const GpuWsBackdropAsk* ask, const int* xs, int n, int target, int base,
                                        int wide_w, int off);
float gpu_ws_stretch_x(const GpuWsStretch* st, float x);
// Since start-up: primitives found backdrop with the stretch on (prims) and
// those actually stretched (applied: a factor other than 1, or a textured
// edge); the target, base, width and margin of the last one stretched; the
// lowest and highest guest packet address among those stretched from a
// guest packet (29 bits; 0xFFFFFFFF and 0 while there is none). Read as
// one whole copy.
typedef struct GpuWsStretchStats {
  uint32_t applied, prims;
  int32_t cur, base, wide_w, off;
  uint32_t src_lo, src_hi;
} GpuWsStretchStats;
void gpu_ws_backdrop_stretch_stats_get(GpuWsStretchStats* out);
void gpu_ws_backdrop_stretch_stats_reset(void);

// The site hooks as the core forwards them (core/enhancements.h): the
// replacement result of a compare, a branch decision, a destination value
// and a stored halfword.
uint32_t psx_ws_site_compare(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result);
int psx_ws_site_branch(uint32_t pc, uint32_t word, uint32_t rs_value, int taken);
uint32_t psx_ws_site_value(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result);
uint32_t psx_ws_site_store(uint32_t pc, uint32_t word, uint32_t value);

// ---- geometry ----
int ws_cull_half_width(void);
int ws_disp_w(void);
int gpu_ws_display_width(void);
int ws_disp_x(void);
int ws_nw_configured_offset(void);
int gpu_ws_configured_x_reveal(void);
int ws_native_wide_active(void);
int ws_nw_offset(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
// The VRAM x whose wide surface is presented: the local player's half while
// the split-screen local view is active, else the displayed buffer's x.
int ws_nw_present_x(int display_x);
int gpu_ws_present_native_43(void);
int ws_game_mode(void);

// ---- split screen and the local viewport ----
// After every drawing-area command: the halves of the display the frame
// draws into.
void split_trace_note_draw_area(void);
// 1 while both halves were drawn within the last 8 frames and the state
// gate (when configured) passes; the debug form also gives the two ages
// (255 = never seen). Any pointer may be null.
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* split, int* left_age, int* right_age);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
// This player's view of a split-screen session (index 1 = the right half).
void gpu_ws_set_netplay_local_viewport(int on, int index);
// While the split-screen local view is active: the half's VRAM x, its width
// V, the widened width L and the side offset; 1 when it applies.
int ws_local_viewport_layout(int* base_x, int* half_width, int* wide_width, int* margin);
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);
int ws_local_viewport_draw_target(int* out);
// At a local-viewport width site in squash mode: half the display width
// becomes the width that fills the squashed half.
int psx_ws_local_viewport_width(int width);
// 1 for the game's divider bar between the halves (drawn plainly).
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t marker, uint32_t semi);

// ---- scene ----
void psx_ws_note_gte_project(uint32_t count);
void gpu_ws_scene_reset(void);

typedef struct GpuWsDebug {
  int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
  int32_t squash_num, squash_den, mode, nw_extra;
  uint32_t cur_frame, last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
  // The view: configured and applying to native wide at a display of at
  // most 384 pixels; then the fields of the current view.
  int32_t view_anchor, view_left, view_right, view_shift, view_pad_left, view_pad_right;
} GpuWsDebug;
void gpu_ws_get_debug(GpuWsDebug* out);
// The "ws" member of the debug record as JSON; the length written.
int gpu_ws_debug_json(char* out, int size);

// ---- tags and drawing ----
void gpu_ws_tags_reset(void);
void gpu_ws_tag_screen_prim(uint32_t addr, int mode);
// HUD anchor tags (side < 0 left, 0 centre, > 0 right) and background tags
// of a packet, by the address of its ordering-table header; a tag holds
// while the packet's words stay as tagged, for the frame and the two after.
void gpu_ws_tag_hud_prim(uint32_t addr, int side);
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int side);
void gpu_ws_tag_background_prim(uint32_t addr);
// Roles of a packet by its address alone (no words read), for the frame and
// the two after: a HUD element on a side (mode < 0 left, 0 none, > 0
// right; moved by the side offset in native wide) or part of the world.
void gpu_ws_tag_hud_primitive(uint32_t addr, int mode);
void gpu_ws_tag_world_primitive(uint32_t addr, int flag);
int gpu_ws_background_requires_full_composite(void);
// The side and projected flag of the command being drawn when its packet
// carries a current HUD tag.
int ws_explicit_hud_anchor_ex(int* side, int* projected);
typedef struct GpuWsTagStats {
  uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
  uint32_t last_tag_frame, last_hit_frame;
} GpuWsTagStats;
void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background);
// Role tags are not kept: both records come back zero.
void gpu_ws_get_role_stats(GpuWsTagStats* hud, GpuWsTagStats* world);
int psx_ws_prim_is_tagged(void);
// Tags of what native wide draws into the margins, by the address of the
// packet's ordering-table header (given in native wide at a wide aspect):
// a screen mask (flat quad 0x28 or 0x2A) carries its colour into the
// margins; a reveal edge (flat quad 0x28-0x2B, or textured quad 0x2C-0x2F
// of one texel) extends into the margins of `sides` (bit 0 left, bit 1
// right); a radial mask (flat 0x28, 0x2A or shaded 0x38, 0x3A quad) is
// scaled about the screen's centre by `scale` (1..64); a feedback rectangle
// (0x64-0x67) copies its source buffer's margins too.
void gpu_ws_tag_screen_mask_quad(uint32_t addr);
void gpu_ws_tag_reveal_edge_quad(uint32_t addr, int sides);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale);
void gpu_ws_tag_feedback_rect(uint32_t addr);
// The edges the packet being drawn (n = 5 or 9 command words) reveals: 0
// none, 1 left, 2 right, 3 both.
int ws_nw_reveal_edges(int n);
// A render-pass checkpoint's copy of every tag table.
void gpu_ws_tags_checkpoint_save(void);
void gpu_ws_tags_checkpoint_restore(void);

// ---- the view ----
// How the wide surface sits over the game's picture: out receives the left
// reveal, right reveal, shift, left padding and right padding.
int ws_view_enabled(void);
void ws_view_current(int32_t out[5]);
void ws_view_packet(int32_t out[5]);
// A mod's anchor of the view: shift = anchor within [-O, O] (O the side
// offset), the renderer's answer returned; off ends a manual view.
int gpu_ws_set_manual_view_anchor(int on, int anchor);
// A camera-bounded view: guest addresses of the camera x, the two scroll
// bounds (halfwords) and an activity byte; the override replaces the
// bounds when on and min <= max.
void gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr);
void gpu_ws_set_view_bounds_override(int on, int32_t min, int32_t max);
int psx_ws_prim_in_backdrop(void);
void gpu_ws_draw_x_bounds(int* left, int* right);
void gpu_ws_sync_target(void);
int gpu_ws_nw_hud_shift(int x, int w);
void gpu_ws_nw_hud_shift_vertices(int* xs, int count);
int gpu_ws_nw_backdrop_stretch_quad(int* xs, const int* ys);
int gpu_ws_nw_widen_full_rect(int* x, int y, int* w, int h);
void gpu_ws_note_fill(int x, int y, int h, uint32_t colour15);
void gpu_ws_pre_dispatch(uint32_t op);

// ---- HUD groups ----
// An item of the HUD: its band (items of one band join more readily), its
// box, and what grouping gives it: the anchor x its group moves to and the
// group's id (0, 1, ... in the order groups first appear).
typedef struct WsUiItem {
  int band, x, width, y, height;
  int anchor_x, group;
} WsUiItem;
void ws_ui_group_assign(WsUiItem* items, int count, int screen_width, int all_centre, int in_place);
// The third a span belongs to: 0 (left), screen_width / 2 or screen_width.
int ws_ui_anchor_for_bounds(int x, int width, int screen_width);

// ---- automatic HUD (squash mode) ----
// The ordering-table walk before the list runs: begin, every node with its
// words as the DMA copies them, end. The step-by-step path walks the list
// itself and checks every node it then visits against the walk.
// begin answers whether the walk is on (auto HUD in a squashed frame).
int gpu_ws_native_list_begin(void);
void gpu_ws_native_list_node(uint32_t node_address, uint32_t header, const uint32_t* words);
void gpu_ws_native_list_end(void);
void gpu_ws_prepass_linked_list(uint32_t list_address);
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);
// One command of the walk (n <= 12 words; rank -1 before the first slot)
// and the end of the walk with the highest slot that held drawing (0xFFFF
// none).
void ws_ui_prepass_add(const uint32_t* words, int n, uint32_t address, int rank, int full_width, int draw_offset_x,
                       int fb_base_x);
void ws_ui_prepass_finalize(int top_rank);
// The walk's node record with this packet key, -1 none.
int ws_ui_prepass_find_node(uint32_t key);
// The prepass item of the packet being drawn (its index), 0 none; a packet
// whose words changed since the walk discards the prepass.
int ws_auto_ui_item_index(int* index);
// The transforms the decoder asks before it draws (vertices in the game's
// coordinates, before the draw offset).
void ws_auto_ui_transform_part(int32_t* xs, int32_t* ys);
void ws_auto_ui_transform_quad(int32_t* xs, int32_t* ys);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Sprites and fixed-size rectangles: the new width, 0 when untouched.
int ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h);
int ws_tagged_anchor(int32_t* anchor);
int32_t ws_projected_hud_shift(int32_t anchor);
int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys);
double ws_auto_ui_size(void);
typedef struct GpuWsAutoUiStats {
  int count, rank, dense, node_count;
  uint32_t gen, stale_addr;
  // opcode, not_axis, degenerate, too_big, cap, rank, stale, backing
  // panels, enclosed parts
  uint64_t reject[9];
  uint64_t stale_why[5];
  uint64_t candidates, transforms;
  int shared_copy;
} GpuWsAutoUiStats;
void gpu_ws_get_auto_ui_stats(GpuWsAutoUiStats* out);
typedef struct GpuWsAutoUiItem {
  uint32_t key;
  int32_t x, w, y, h, anchor_x, vanchor;
  uint32_t root, source;
  uint16_t rank;
  uint8_t opcode, shared;
} GpuWsAutoUiItem;
int gpu_ws_auto_ui_item_at(int index, GpuWsAutoUiItem* out);
// A split screen's shared interface item: 1 when the command being drawn
// is one, so the decoder draws it once per viewport with the copy set to 0
// (left) and 1 (right), then -1.
int gpu_ws_shared_ui_item(uint32_t op);
void gpu_ws_set_shared_ui_copy(int copy);
// The last prepass as JSON members; the length written.
int psx_ws_ui_groups_json(char* buf, int size);

// ---- census ----
// One record per executed drawing command while on (the ring is allocated
// on the first switch-on; the new state, 0 when it cannot be). The rows of
// the kept records whose frame is in [first, last] go out as CSV with a
// header line; the row count (0 when no census was ever collected; the dump
// gives -1 when the file cannot be opened).
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
int gpu_ws_census_write(FILE* f, uint32_t first_frame, uint32_t last_frame);
int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);

// ---- background layers ----
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
void gpu_ws_bg2d_set_parent_links(int on);
void gpu_ws_strm_set_freshfix(int on);
int gpu_ws_strm_freshfix_get(void);
int gpu_ws_strm_refill_cols(void);
void psx_ws_strm_bg_refill_all(void);
int32_t psx_ws_bg2d_startx(int32_t value);
int32_t psx_ws_bg2d_stream_left(int32_t value);
int32_t psx_ws_bg2d_stream_right(int32_t value);
int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask);  // mask < 0: unmasked
int32_t psx_ws_bg2d_cols(int32_t n);
int psx_ws_bg2d_undercap(int32_t i, int32_t bound);

#ifdef __cplusplus
}
#endif
