// GPU core: registers, GP0/GP1 command ports, display geometry, vblank,
// the DMA channel 2 entry points and the diagnostics getters.
//
// Register map (bus side):
//   0x1F801810 write  GP0  command / data port          gpu_write_gp0
//   0x1F801810 read   GPUREAD  VRAM-to-CPU data / info   gpu_read_gpuread
//   0x1F801814 write  GP1  display control               gpu_write_gp1
//   0x1F801814 read   GPUSTAT                            gpu_read_gpustat
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The displayed picture as the GPU core sees it: ten 32-bit fields.
typedef struct GpuDisplayInfo {
  uint32_t display_x;        // VRAM x of the first displayed pixel
  uint32_t display_y;        // VRAM y of the first displayed line
  uint32_t width;            // pixels (24-bit pixels in 24-bit mode), 4..640
  uint32_t height;           // picture lines (doubled when interlaced)
  uint32_t frame_height;     // lines of the television frame
  uint32_t top_pad;          // frame lines above the picture (24-bit only)
  uint32_t top_crop;         // picture lines cut above the window (24-bit only)
  int32_t screen_offset_y;   // picture centre minus frame centre, in lines
  uint32_t depth24;          // 1 = 24-bit display
  uint32_t disabled;         // 1 = display off
} GpuDisplayInfo;

typedef void (*GpuVblankCallback)(void);

// One triangle as prepared for the renderer, for precision geometry's
// triangle ring (the same layout as its record).
typedef struct GpuTriangleDetail {
  uint64_t seq;          // 0 as built
  uint32_t frame;        // host frame counter
  uint32_t source;       // guest address of the drawing command (0xFFFFFFFF unknown)
  uint8_t opcode;
  uint8_t pass;          // 0 as built
  uint8_t result[3];     // precise lookup per vertex: 2 own shadow, 1 correction table, 0 native
  uint8_t index[3];      // word index of each vertex in the command
  int16_t nx[3], ny[3];  // native vertex coordinates
  uint32_t word[3];      // raw vertex words
  int32_t fx[3], fy[3];  // final positions, 16.16
  uint16_t depth[3];     // depth word of each lookup
} GpuTriangleDetail;

// Services of the rest of the runtime that the GPU core uses. Every slot is
// optional: an empty slot means "not offered" and the GPU takes the neutral
// answer given beside it. Start-up (or the core) installs one table. For
// irq_raise, in_exception, gpu_dma_resolve_address and packet_key an empty
// slot falls back to the guest core's psx_irq_raise, psx_get_in_exception,
// psx_mod_gpu_dma_resolve_address and psx_gpu_packet_key when the program
// links them.
typedef struct GpuHostHooks {
  int (*irq_raise)(int line, int detail);                    // none: no interrupt
  uint64_t (*cycles_since_vblank)(void);                     // none: 0
  void (*mods_on_vblank)(void);                              // none: nothing
  int (*netplay_active)(void);                               // none: 0
  int (*in_exception)(void);                                 // none: 0
  int (*sio_hold_present_for_card)(void);                    // none: 0
  uint32_t (*compiled_irq_resume_pc)(void);                  // none: 0
  uint32_t (*last_irq_check_pc)(void);                       // none: 0
  uint32_t (*netplay_rb_sticky_bb_pc)(void);                 // none: 0
  int (*mdec_recently_active)(int frames);                   // none: 0
  void (*text_xlate_vram_upload)(int x, int y, int w, int h);  // none: nothing
  void (*timeline_note)(int kind, uint32_t a, uint32_t b);   // none: nothing
  void (*event_record_aux)(int kind, int sub, int64_t value);  // none: nothing
  uint32_t (*gpu_dma_resolve_address)(uint32_t addr);        // none: addr & 0x1FFFFC
  uint32_t (*packet_key)(uint32_t addr);                     // none: addr
  // Precise shadow of a vertex word: 1 and the 16-bit depth when known.
  int (*precision_load_word)(uint32_t key, uint32_t word, uint16_t* z);  // none: 0
  double (*unclamped_depth)(uint32_t key, uint32_t word);    // none: 0
  const struct GpuBackendOps* (*gl_backend_get)(void);       // none: unavailable
  const struct GpuBackendOps* (*vk_backend_get)(void);       // none: unavailable
  void (*hd_textures_set_vram)(uint16_t* vram);              // none: nothing
  // Precision geometry and render passes.
  void (*pgxp_set_enabled)(int on);                          // none: nothing
  void (*pgxp_set_projection_tracking)(int on);              // none: nothing
  int (*pgxp_projective_scope_begin)(void** token);          // none: scope refused (0)
  void (*pgxp_projective_scope_end)(void** token);           // none: nothing
  int (*gte_geometry_correction_enabled)(void);              // none: 0
  int (*render_pass_active)(void);                           // none: 0
  int (*gl_texture_banks_supported)(void);                   // none: 0
  // Precise shadow of a vertex word at a guest address: 2 when it comes from
  // the memory shadow (other values: weaker or no answer).
  int (*pgxp_probe_precise_vertex)(uint32_t addr, uint32_t word, int x, int y);  // none: 0
  void (*pgxp_note_rect_bypass)(int all_precise);            // none: nothing
  // Mod texture banks of shaded textured triangles: the bank a packet
  // selects (0 = VRAM), the packet's own weights and float positions, and
  // the OpenGL renderer's bank switch (1 when the bank could be bound).
  int (*mod_texture_packet_bank)(uint32_t source, const uint32_t* words, int count);  // none: 0
  int (*mod_texture_packet_precision)(uint32_t source, float weights[3],
                                      float positions[6]);   // none: 0
  int (*gl_select_texture_bank)(int bank);                   // none: 0
  // Precise vertices of drawing packets (precision geometry): the 16.16
  // position and depth of a vertex word read from addr; 0 native (the
  // outputs then hold the native position), 1 from the correction table, 2
  // from the word's own shadow.
  int (*pgxp_get_precise_vertex)(uint32_t addr, uint32_t word, int nx, int ny, int32_t* x16, int32_t* y16,
                                 uint16_t* z);                 // none: 0
  void (*pgxp_note_triangle)(int precise_vertices);          // none: nothing
  void (*pgxp_note_triangle_detail)(const GpuTriangleDetail* record);  // none: nothing
  // The OpenGL renderer draws with per-vertex depths (depth buffer, colour
  // perspective, seams).
  int (*gl_pgxp_render_wanted)(void);                        // none: 0
  // Texture replacement: whether a session tracks VRAM (active) or dumps,
  // and the tracking hooks the seam calls around VRAM traffic.
  int (*hd_textures_active)(void);                           // none: 0
  int (*hd_textures_dump_enabled)(void);                     // none: 0
  void (*hd_textures_begin_upload)(unsigned x, unsigned y, int w, int h);     // none: nothing
  void (*hd_textures_track_upload)(unsigned x, unsigned y, unsigned w, unsigned h);  // none: nothing
  void (*hd_textures_invalidate)(unsigned x, unsigned y, int w, int h);       // none: nothing
  void (*hd_textures_begin_copy)(unsigned src_x, unsigned src_y, unsigned dst_x, unsigned dst_y, unsigned w,
                                 unsigned h);                // none: nothing
  void (*hd_textures_end_copy)(void);                        // none: nothing
  void (*hd_textures_observe_draw)(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                   int texture_window, int semi_transparent);  // none: nothing
} GpuHostHooks;

// Installs the hook table (null: every service "not offered"). The table
// must outlive its use.
void gpu_set_host_hooks(const GpuHostHooks* hooks);

// --- init / reset -----------------------------------------------------------
void gpu_init(void);
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);

// --- register access --------------------------------------------------------
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
// One whole linked-list node: count words following the header at base.
void gpu_submit_gp0_node(uint32_t base, uint32_t count, const uint32_t* words);
uint16_t* gpu_get_vram(void);

// Command lengths including the command word: -1 polyline, 0 unknown.
int gp0_command_word_count(uint32_t command);
int gpu_gp0_command_word_count(uint32_t command);

// Unassigned commands (GP0 0x1F, GP1 0x09-0x0F and 0x20-0x3F) are logged
// once and ignored; with strict commands on they stop emulation instead.
void gpu_set_strict_commands(int on);

// --- DMA channel 2 ----------------------------------------------------------
// Block mode, RAM to GPU: words go to GP0 one by one (source addresses
// addr, addr + 4, ...; pass 0xFFFFFFFF for "unknown").
void gpu_dma_write_block(uint32_t addr, const uint32_t* words, uint32_t count);
// Block mode, GPU to RAM: count GPUREAD words.
void gpu_dma_read_block(uint32_t* out, uint32_t count);

// Whole-list submission of a linked list (sync mode 2). The reader returns
// the guest word at a mapped address; resolve maps every list address (null:
// the host hook, else masked into RAM). Nodes are collected first, then
// handed over with gpu_submit_gp0_node. The DMA controller charges the
// result's word count as guest time and completes the channel.
typedef uint32_t (*GpuDmaReadWord)(void* user, uint32_t addr);
typedef struct GpuLinkedListResult {
  uint32_t nodes;         // headers read
  uint32_t words;         // headers plus payload words
  uint32_t last_addr;     // last node read, or the next uncollected node
  int32_t ot_rank;        // rank of the last empty node (-1 when none)
  int reached_end;        // 1 when a 0xFFFFFF terminator was reached
} GpuLinkedListResult;
// Returns 1, or 0 when the host arrays could not grow (nothing submitted).
int gpu_dma_submit_linked_list(uint32_t start, GpuDmaReadWord read, void* user,
                               GpuLinkedListResult* out);

// Linked-list rank hooks used by the DMA walker.
void gpu_ws_begin_linked_list(void);
void gpu_set_gp0_linked_list_node(uint32_t node_addr, int stage);
void gpu_ws_end_linked_list(void);
void gpu_ws_restore_linked_list_rank(int rank);
int gpu_ot_rank(void);
// The distinct display x positions GP1 05h has shown, oldest first (at most
// 4, into out[0..3]); returns how many.
int gpu_ws_framebuffers(int* out);

// --- GP0 support ------------------------------------------------------------
void gp0_commit_cpu_to_vram(void);
void prepare_texture_triangle(int i0, int i1, int i2);
void setup_textured_draw(uint32_t colour, uint32_t semi_transparent, uint32_t raw_texture);

// --- display ----------------------------------------------------------------
int gpu_get_display_info(GpuDisplayInfo* out);
int gpu_display_is_depth24(void);
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t w);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t count);
uint32_t gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, uint32_t pitch,
                                   uint32_t trailing_margin);
void gpu_set_screen_kind(uint32_t kind);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r,
                           uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram_copy, const GpuDisplayInfo* info, uint32_t x,
                              uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y);
// count pixels of displayed line y, each equal to gpu_display_pixel_argb.
void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count);

// --- vblank -----------------------------------------------------------------
// The interrupt layer schedules the vertical blank every g_psx_vblank_cycles
// and calls gpu_vblank_tick once per frame; the tick itself runs the mods'
// vblank hook, raises interrupt line 0 and then runs the host callback (or,
// under netplay, arms a deferred present for gpu_vblank_flush_present at the
// next interrupt check). The GPU has no other clocked event.
void gpu_set_vblank_callback(GpuVblankCallback callback);
void gpu_vblank_tick(void);
// Runs a deferred present when allowed; nonzero when one is still held back.
int gpu_vblank_flush_present(void);
int gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);

// --- video timing -----------------------------------------------------------
extern uint32_t g_psx_vblank_cycles;    // CPU cycles per frame (564480 NTSC)
extern uint32_t g_psx_hblank_cycles;    // CPU cycles per scanline
extern uint32_t g_psx_lines_per_frame;  // scanlines per frame
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);

// --- snapshot ---------------------------------------------------------------
size_t gpu_snapshot_bytes(void);
// Returns bytes written, 0 when size is too small.
size_t gpu_snapshot_write(uint8_t* out, size_t size);
int gpu_snapshot_validate(const uint8_t* data, size_t size);
// Refuses (0, nothing changed) anything but a valid blob of exactly
// gpu_snapshot_bytes(); VRAM is saved separately through gpu_get_vram.
int gpu_snapshot_read(const uint8_t* data, size_t size);

// The same stream for a co-simulation harness, and its readable form: one
// line of " name value" items (lower-case hex) from texpage_x to
// vram_read_row, the command buffer as " gp0_cmd_bufN %08x"; truncated to
// size and always terminated (nothing for a null text or a size below 1).
size_t gpu_cosim_snapshot_bytes(void);
size_t gpu_cosim_snapshot_write(uint8_t* out, size_t size);
void gpu_cosim_dump(char* text, size_t size);

// The render-pass checkpoint: one slot holding the stream and the drawing
// statistics beside it. A save fills it (0 when the stream does not fit),
// a restore puts it back once and empties it (nothing while empty).
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
// FNV-1a over the stream, folded with the status poll count; 0 when the
// stream cannot be formed.
uint64_t gpu_pass_state_hash(void);

// --- diagnostics and switches -----------------------------------------------
extern uint32_t g_doff_cnt_this, g_doff_cnt_last;
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_min_last, g_doff_max_last;
extern uint64_t g_pollhack_vblank_count;

typedef struct GpuDrawArea {
  int32_t left, top, right, bottom, offset_x, offset_y;
} GpuDrawArea;
typedef struct GpuDrawingEnvironment {
  GpuDrawArea area;
  uint32_t mode;
  uint32_t texture_window;
} GpuDrawingEnvironment;
typedef struct GpuShadedQuadCapture {
  int32_t x[4], y[4];
  uint32_t colour[4];
} GpuShadedQuadCapture;

uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(unsigned op);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, int* y1, int* y2, int* hres1, int* hres2);
void gpu_get_draw_area(GpuDrawArea* out);
// The rectangle of a CPU-to-VRAM transfer still receiving pixels (the GPU
// core writes them into its VRAM as they arrive): 1 while one is open.
int gpu_vram_upload_rect(int* x, int* y, int* w, int* h);
void gpu_get_drawing_environment(GpuDrawingEnvironment* out);
uint16_t gpu_vram_peek(unsigned x, unsigned y);
void gpu_arm_shaded_quad_capture(void);
int gpu_get_shaded_quad_capture(GpuShadedQuadCapture** out);
uint32_t gpu_get_a0_count(void);
int gpu_get_a0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* fw0,
                       uint32_t* fw1, uint32_t* words);
uint64_t gpu_get_c0_total(void);
uint32_t gpu_get_c0_count(void);
// Issuing guest function, sp, ra, s1 and the ten words at sp of A0 entry i.
int gpu_get_a0_extra(uint32_t i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]);
int gpu_get_a0_src(uint32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
// Entries numbered oldest first; read0/read1 are the first GPUREAD words.
int gpu_get_c0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h,
                       uint32_t* function, uint32_t* sp, uint32_t* s1, uint32_t* read0,
                       uint32_t* read1, uint32_t* reads);
uint32_t gpu_get_c0_frame(uint32_t i);
void gpu_texture_correction_set(int on);
void gpu_pgxp_rederive_enable(void);
void gpu_set_precise_nclip_config(int on);
// Whether the widescreen engine uses the precise back-face test now.
int gpu_ws_precise_nclip_enabled(void);
int gpu_render_projective_enabled(void);
int gpu_render_projective_begin(void);
void gpu_render_projective_end(void);
void psx_mod_set_render_projective(int on);
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint32_t* vertices);
void psx_mod_set_native_wide_near_clip(int on);
int psx_mod_texture_banks_supported(void);
int gpu_texture_correction_enabled(void);
uint32_t gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* calls, uint64_t* applied, uint64_t* off,
                                  uint64_t* no_source, uint64_t* failed);
uint32_t gpu_gp0_ring_capacity(void);
uint64_t gpu_gp0_ring_total(void);
int gpu_gp0_ring_max_words(void);
void gpu_gp0_ring_set_frozen(int frozen);
int gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, int capacity);
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);

// --- VRAM dirty rows --------------------------------------------------------
extern int g_psx_vram_dirty_tracking;
void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(uint32_t row);
// Rows first .. first + count - 1 (wrapping past row 511), each word's
// rows at once.
void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count);
// The same rows, of the pixels x .. x + w - 1 only (wrapping past pixel
// 1023): the watch keeps which quarters of a row (256 pixels each) were
// written.
void gpu_vram_dirty_mark_area(int x, int w, uint32_t first, uint32_t count);
// Both readers' row bits, so that the drawing code marks a row without a
// call: words 0..7 the mirror's rows, then the watch's rows of each quarter
// q of a row in words 8 + 8 q .. 15 + 8 q.
extern uint64_t g_psx_vram_dirty_bits[40];
static inline void gpu_vram_dirty_mark_row(uint32_t row) {
  const uint32_t r = row & 511u, w = r >> 6;
  const uint64_t bit = 1ull << (r & 63u);
  g_psx_vram_dirty_bits[w] |= bit;
  g_psx_vram_dirty_bits[8u + w] |= bit;
  g_psx_vram_dirty_bits[16u + w] |= bit;
  g_psx_vram_dirty_bits[24u + w] |= bit;
  g_psx_vram_dirty_bits[32u + w] |= bit;
}
// A CPU upload marks the rest of its rectangle at its first word after a
// clearing of marks (not pixel by pixel): every clearing and the start of
// every upload set this to 1, the upload's marking to 0, and while it is 0
// the upload in progress has its remaining rows marked. One word, so that
// the upload tests it alone.
extern int g_psx_vram_dirty_upload_unmarked;
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
int gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);
// The second reader: rows written since the last take. Taking copies the
// rows into rows[8] and clears them; with the watch off every row reads as
// written and the result is 0.
void gpu_vram_dirty_watch_set(int on);
int gpu_vram_dirty_watch_take(uint64_t rows[8]);
// The same by quarter of a row: quarters[q] holds the rows whose pixels
// 256 q .. 256 q + 255 were written.
int gpu_vram_dirty_watch_take_quarters(uint64_t quarters[4][8]);
// The same with the columns: columns[i] has bit c set when pixels
// 64 c .. 64 c + 63 of any of rows 64 i .. 64 i + 63 were written (bits
// 0 .. 15; with the watch off all of them). A row marked in all four
// quarters (gpu_vram_dirty_mark_row marks no columns) gives its 64 rows
// every column.
int gpu_vram_dirty_watch_take_areas(uint64_t quarters[4][8], uint32_t columns[8]);
int gpu_vram_dirty_verify_enabled(void);

#ifdef __cplusplus
}
#endif
