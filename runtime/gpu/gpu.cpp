// GPU core: state, reset, GPUSTAT and GPUREAD, display geometry, 24-bit
// display, displayed pixels, vblank and the snapshot.
//
// GPUSTAT (0x1F801814 read):
//   0-3 texpage x      4 texpage y      5-6 semi mode    7-8 texture depth
//   9 dither           10 draw to display 11 set mask   12 check mask
//   13 interlace field 14 reverse       15 texture disable 16 hres2
//   17-18 hres1        19 vres          20 PAL           21 24-bit display
//   22 interlace       23 display off   24 IRQ1          25 DMA request
//   26 ready for cmd   27 VRAM read ready 28 ready for DMA 29-30 DMA direction
//   31 even/odd line
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu_internal.h"
#include "widescreen_internal.h"
#include "config/env_switches.h"
#include "gpu/gpu_backend.h"
#include "gpu/color_lut.h"
#include "gpu/widescreen.h"

namespace tav_gpu {

// Holds the GPU's shared registers and VRAM and serves what guest and host read from them: status
// and data words, display geometry, and pixels widened to 8 bits per channel. gpu_get_display_info
// turns the display registers into a GpuDisplayInfo, which the pixel, row and scanout readers then
// apply to VRAM. Uploads noted by d24_note_upload decide which 24-bit rows and columns count as
// filled. gpu_vblank_tick flips the field, raises the interrupt and then presents at once or,
// under netplay, leaves one present pending for gpu_vblank_flush_present. gpu_init clears the
// state and hands g_vram to gr_init.
GpuState g_gpu;
uint16_t g_vram[1024 * 512];
// Both the table and its single entries may be null, so test the two before a call.
const GpuHostHooks* g_hooks = nullptr;
GpuCounters g_ctr;
A0Entry g_a0_history[128];
uint32_t g_a0_history_count = 0;
C0Entry g_c0_history[256];
uint64_t g_c0_history_count = 0;
uint32_t history_frame() { return static_cast<uint32_t>(s_frame_count); }

namespace {

constexpr uint32_t kStatReadyCmd = 1u << 26;
constexpr uint32_t kStatReadyVram = 1u << 27;
constexpr uint32_t kStatReadyDma = 1u << 28;

// Kept outside g_gpu because gpu_reset_state sets video_mode to 0; gpu_init puts this value back
// afterwards.
uint32_t s_power_on_video_mode = 0;

// Vblank and deferred present (not saved).
GpuVblankCallback s_vblank_callback = nullptr;
int s_present_pending = 0;
int s_flushing_present = 0;

// Fake-vblank switch of GPUSTAT polling: -1 until read.
int s_pollhack = -1;

// Screen model of the displayed-pixel readers (not saved).
uint32_t s_screen_kind_cfg = 0;
ColorLut* s_screen_lut = nullptr;
int s_screen_lut_init = 0;

int pollhack_on() {
  if (s_pollhack < 0) {
    s_pollhack = psx_env_flag(PSX_ENV_POLLHACK_VBLANK, 0);
  }
  return s_pollhack;
}

}  // namespace

void d24_clear_rows() { std::memset(g_gpu.d24_rows, 0, sizeof g_gpu.d24_rows); }

// One bit per VRAM row, 32 rows to a word: row 100 is bit 4 of word 3.
static int d24_row_flag(uint32_t row) { return (g_gpu.d24_rows[(row >> 5) & 15] >> (row & 31)) & 1; }

static int mdec_active() {
  return g_hooks && g_hooks->mdec_recently_active ? g_hooks->mdec_recently_active(10) : 0;
}

// Records which rows and how many columns hold uploaded picture data. gpu_depth24_present_row
// reads the row bits, gpu_depth24_rgb_limit the right edge.
void d24_note_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (mdec_active()) {
    // The first upload of a new stream drops the row marks of the previous one, so that stale rows
    // show black until they are written again.
    if (!g_gpu.d24_streaming) d24_clear_rows();
    g_gpu.d24_streaming = 1;
    for (uint32_t r = 0; r < h && r < 512; ++r) {
      // Rows wrap at 512 as VRAM does: y 510 with h 4 marks rows 510, 511, 0 and 1.
      uint32_t row = (y + r) & 511;
      g_gpu.d24_rows[row >> 5] |= 1u << (row & 31);
    }
  } else {
    g_gpu.d24_streaming = 0;
  }
  // The right edge grows to the furthest upload and is capped at 1024; it stays frozen while a
  // present hold is counting down.
  if (w != 0 && static_cast<int32_t>(g_gpu.d24_present_hold) <= 0) {
    uint32_t end = x + w < 1024 ? x + w : 1024;
    if (end > g_gpu.d24_upload_x1) g_gpu.d24_upload_x1 = end;
  }
}

}  // namespace tav_gpu

using namespace tav_gpu;

extern "C" {

uint32_t g_doff_cnt_this = 0, g_doff_cnt_last = 0;
int32_t g_doff_min_this = 2147483647, g_doff_max_this = -2147483647;
int32_t g_doff_min_last = 2147483647, g_doff_max_last = -2147483647;
uint64_t g_pollhack_vblank_count = 0;

void gpu_set_host_hooks(const GpuHostHooks* hooks) { g_hooks = hooks; }

// --- init / reset -------------------------------------------------------------

void gpu_init(void) {
  // The reset must come first, since it forces video_mode and the video timing to 0.
  gpu_reset_state(1);
  g_gpu.video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(static_cast<int>(s_power_on_video_mode));
}

void gpu_set_power_on_video_mode(int pal) {
  s_power_on_video_mode = pal != 0;
  g_gpu.video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(pal != 0);
}

void gpu_reset_state(int clear_vram) {
  gpu_ws_scene_reset();
  if (clear_vram) {
    std::memset(g_vram, 0, sizeof g_vram);
    gpu_vram_dirty_mark_all();
  }
  // Runs on both kinds of reset; with clear_vram 0 the pixels in g_vram are left as they were.
  gr_init(g_vram);
  GpuState& s = g_gpu;
  gp0_reset_decoder();
  s.polyline_color = s.polyline_prev_c = 0;
  s.polyline_prev_x = s.polyline_prev_y = 0;
  s.polyline_semi_trans = s.polyline_has_prev = 0;
  s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = 0;
  s.vram_write_col = s.vram_write_row = 0;
  s.vram_write_remaining = 0;
  s.vram_read_active = 0;
  s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = 0;
  s.vram_read_col = s.vram_read_row = 0;
  s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = s.dither_enabled = 0;
  gr_set_dither(0);
  s.draw_to_display = s.set_mask_bit = s.check_mask_bit = s.interlace_field = 0;
  s.reverse_flag = s.texture_disable = 0;
  s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
  s.draw_offset_x = s.draw_offset_y = 0;
  s.texture_window_value = 0;
  s.hres2 = 0;
  s.hres1 = 0;
  s.vres = 0;
  s.video_mode = 0;
  psx_video_timing_set_pal(0);
  s.display_depth = 0;
  s.vertical_interlace = 0;
  s.display_disabled = 1;
  s.irq1_flag = s.dma_direction = s.lcf = 0;
  s.display_area_x = 0;
  s.display_area_y = 0;
  s.h_display_x1 = 512;
  s.h_display_x2 = 3072;
  s.v_display_y1 = 16;
  s.v_display_y2 = 256;
  s.gpuread_latch = s.gpuread_data_last = 0;
  g_ctr.gpustat_poll_count = 0;
  s.d24_upload_x1 = s.d24_present_hold = s.d24_present_skip = s.d24_prev_disp_h = 0;
  d24_clear_rows();
  s.d24_streaming = 0;
  gr_display_mode_changed();
}

// --- register reads -------------------------------------------------------------

uint32_t gpu_read_gpustat(void) {
  GpuState& s = g_gpu;
  // gpu_vblank_tick zeroes this count, so it reaches 1000 when the guest polls that often without
  // a vblank. With the switch on, the field bit flips and the vblank interrupt is raised so that a
  // wait loop can end; no present is made.
  if (++g_ctr.gpustat_poll_count >= 1000) {
    g_ctr.gpustat_poll_count = 0;
    if (pollhack_on()) {
      ++g_pollhack_vblank_count;
      s.lcf ^= 1;
      hook_irq(0, 0);
      if (g_hooks && g_hooks->event_record_aux) g_hooks->event_record_aux(10, 16, -1);
    }
  }
  uint32_t st = (s.texpage_x & 15) | (s.texpage_y & 1) << 4 | (s.semi_transparency & 3) << 5 |
                (s.texpage_colors & 3) << 7 | (s.dither_enabled & 1) << 9 |
                (s.draw_to_display & 1) << 10 | (s.set_mask_bit & 1) << 11 |
                (s.check_mask_bit & 1) << 12 | (s.interlace_field & 1) << 13 |
                (s.reverse_flag & 1) << 14 | (s.texture_disable & 1) << 15 |
                (s.hres2 & 1) << 16 | (s.hres1 & 3) << 17 | (s.vres & 1) << 19 |
                (s.video_mode & 1) << 20 | (s.display_depth & 1) << 21 |
                (s.vertical_interlace & 1) << 22 | (s.display_disabled & 1) << 23 |
                (s.irq1_flag & 1) << 24;
  if (s.dma_direction >= 1 && s.dma_direction <= 3) st |= 1u << 25;
  st |= kStatReadyCmd | kStatReadyDma;
  if (s.vram_read_active) st |= kStatReadyVram;
  st |= (s.dma_direction & 3) << 29;
  uint32_t bit31 = s.lcf & 1;
  // In interlaced high-resolution mode bit 31 reads 0 during the blanked part of the frame and
  // follows lcf after it.
  if (s.vres && s.vertical_interlace) {
    uint64_t L = s.video_mode ? 314 : 263;
    uint64_t y1 = std::min<uint64_t>(s.v_display_y1, L);
    uint64_t y2 = std::min<uint64_t>(s.v_display_y2, L);
    uint64_t T = y1 < y2 ? L - (y2 - y1) : L;
    uint64_t since = g_hooks && g_hooks->cycles_since_vblank ? g_hooks->cycles_since_vblank() : 0;
    // Cross-multiplied in 64 bits, which compares since / cycles with T / L without losing the
    // fraction to a division.
    if (!(since * L >= T * static_cast<uint64_t>(g_psx_vblank_cycles))) bit31 = 0;
  }
  return st | bit31 << 31;
}

// Returns two pixels per word, the first in the low half, and steps the read rectangle along; with
// no transfer running it repeats the latch.
uint32_t gpu_read_gpuread(void) {
  GpuState& s = g_gpu;
  if (!s.vram_read_active) return s.gpuread_latch;
  uint32_t word = 0;
  for (int half = 0; half < 2; ++half) {
    uint16_t px = gr_vram_read((s.vram_read_x + s.vram_read_col) & 0x3FF,
                               (s.vram_read_y + s.vram_read_row) & 0x1FF);
    word |= static_cast<uint32_t>(px) << (16 * half);
    ++s.vram_read_col;
    // With an odd pixel count the transfer ends on the low half. The high half is then filled from
    // the next column: the second word of a 3x1 read holds columns 2 and 3.
    if (s.vram_read_active && s.vram_read_col == s.vram_read_w) {
      if (s.vram_read_row + 1u == s.vram_read_h) {
        s.vram_read_active = 0;
      } else {
        ++s.vram_read_row;
        s.vram_read_col = 0;
      }
    }
  }
  // The history entry keeps the first four words of a transfer but counts them all; the slot is
  // released when the transfer ends, so later reads do not add to it.
  if (g_ctr.c0_capture_slot < 256) {
    C0Entry& e = g_c0_history[g_ctr.c0_capture_slot];
    if (e.reads < 4) e.first[e.reads] = word;
    ++e.reads;
    if (!s.vram_read_active) g_ctr.c0_capture_slot = 0xFFFFFFFFu;
  }
  s.gpuread_data_last = word;
  return word;
}

uint16_t* gpu_get_vram(void) { return g_vram; }

// --- display geometry -------------------------------------------------------------

int gpu_get_display_info(GpuDisplayInfo* out) {
  const GpuState& s = g_gpu;
  const uint32_t pal = s.video_mode & 1;
  const uint32_t hres2 = s.hres2, hres1 = s.hres1 & 3;
  const uint32_t vres = s.vres & 1, depth24 = s.display_depth & 1;
  static const uint32_t kDiv[4] = {10, 8, 5, 4};
  static const uint32_t kNominal[4] = {256, 320, 512, 640};
  uint32_t div = hres2 ? 7 : kDiv[hres1];
  uint32_t nominal = hres2 ? 368 : kNominal[hres1];
  uint32_t x1 = s.h_display_x1, x2 = s.h_display_x2;
  uint32_t w;
  if (x1 < x2) {
    // Adding 2 and masking rounds to the nearest multiple of 4: 2560 / 10 gives 256, and 2560 / 7
    // = 365 gives 364.
    w = ((x2 - x1) / div + 2) & ~3u;
    if (w == 0) w = 4;
    else if (w > 640) w = 640;
  } else {
    w = nominal < 640 ? nominal : 640;
  }
  const int32_t top = pal ? 20 : 16, bottom = pal ? 308 : 256, base = pal ? 326 : 272;
  const uint32_t F = pal ? 288 : 240;
  uint32_t y1 = s.v_display_y1, y2 = s.v_display_y2;
  uint32_t height = 0, frame_h = 0, top_pad = 0, top_crop = 0;
  int32_t off = 0;
  // An empty or reversed range falls back to a full-height picture with no offset.
  if (y1 >= y2) {
    height = frame_h = vres ? 480 : 240;
  } else {
    int32_t sy1 = static_cast<int32_t>(y1), sy2 = static_cast<int32_t>(y2);
    // Both ends are clamped to the visible window, so a range wholly outside it collapses to end
    // <= start and height 0.
    int32_t start = sy1 < top ? top : (sy1 < bottom ? sy1 : bottom);
    int32_t end = sy2 < top ? top : (sy2 < bottom ? sy2 : bottom);
    if (end <= start) {
      frame_h = depth24 ? (vres ? 2 * F : F) : 0;
    } else {
      uint32_t n = static_cast<uint32_t>(end - start);
      // c counts the lines cut off above the window and sk the lines left blank below its top. At
      // most one of them is non-zero: with top 16, y1 = 10 gives c = 6, and y1 = 32 gives sk = 16.
      uint32_t c = y1 < static_cast<uint32_t>(top) ? static_cast<uint32_t>(top) - y1 : 0;
      uint32_t sk = static_cast<uint32_t>(start - top);
      int32_t o = (start + end - base) / 2;
      if (!vres) {
        if (!depth24) {
          height = frame_h = n;
        } else {
          // A 24-bit picture keeps the full frame height and is placed inside it by top_pad,
          // whereas 15-bit output shrinks to the lines shown.
          frame_h = F;
          top_pad = sk < F ? sk : F;
          top_crop = c;
          height = sk < F ? (F - top_pad < n ? F - top_pad : n) : 0;
        }
        off = o;
      } else {
        if (!depth24) {
          // The cap matters for PAL, where 288 lines doubled would be 576, more rows than VRAM
          // has.
          height = frame_h = 2 * n < 512 ? 2 * n : 512;
        } else {
          frame_h = 2 * F;
          top_pad = 2 * sk < 2 * F ? 2 * sk : 2 * F;
          top_crop = 2 * c;
          height = 2 * sk < 2 * F ? (2 * F - top_pad < 2 * n ? 2 * F - top_pad : 2 * n) : 0;
        }
        off = 2 * o;
      }
    }
  }
  if (out) {
    out->display_x = s.display_area_x;
    out->display_y = s.display_area_y;
    out->width = w;
    out->height = height;
    out->frame_height = frame_h;
    out->top_pad = top_pad;
    out->top_crop = top_crop;
    out->screen_offset_y = off;
    out->depth24 = depth24;
    out->disabled = s.display_disabled;
  }
  return off;
}

// --- 24-bit display -------------------------------------------------------------

int gpu_display_is_depth24(void) { return static_cast<int>(g_gpu.display_depth & 1); }

// Limits a width to the pixels whose three bytes lie wholly left of the upload edge. From x 0 to
// edge 480 there are 960 bytes, so 320 pixels; a single halfword holds none and gives 0.
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t w) {
  if (!gpu_display_is_depth24() || w == 0) return w;
  uint32_t xs = x & 0x3FF, e = g_gpu.d24_upload_x1;
  if (xs < e) {
    uint32_t d = 2 * (e - xs);
    if (d > 3) return w < d / 3 ? w : d / 3;
  }
  return 0;
}

void gpu_depth24_upload_span_reset(void) { g_gpu.d24_upload_x1 = 0; }
// Changes nothing; gpu_vblank_tick does the counting and sets this flag.
int gpu_depth24_present_hold_tick(void) { return static_cast<int>(g_gpu.d24_present_skip); }
void gpu_depth24_on_savestate_loaded(void) { g_gpu.d24_present_hold = g_gpu.d24_present_skip = 0; }

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out,
                             uint32_t count) {
  if (!info || !out) return;
  uint32_t y = (row + info->display_y) & 0x1FF;
  if (mdec_active()) {
    if (!g_gpu.d24_streaming) d24_clear_rows();
    g_gpu.d24_streaming = 1;
    // While a stream is running, a row not yet uploaded holds old data of another kind, so it is
    // drawn black.
    if (!d24_row_flag(y)) {
      for (uint32_t i = 0; i < count; ++i) out[i] = 0xFF000000u;
      return;
    }
  } else {
    g_gpu.d24_streaming = 0;
  }
  uint32_t x0 = info->display_x & 0x3FF;
  // Pixels that fit before the 2048-byte row ends: 682 from x0 = 0 and 1 from x0 = 1022. At 1023
  // the unsigned subtraction would wrap, hence the separate case. The remainder is filled with
  // black rather than read from the next row.
  uint32_t n = x0 == 1023 ? 0 : (2045 - 2 * x0) / 3 + 1;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g_vram + y * 1024);
  uint32_t i = 0;
  for (; i < count && i < n; ++i) {
    const uint8_t* p = bytes + 2 * x0 + 3 * i;
    out[i] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
             p[2];
  }
  for (; i < count; ++i) out[i] = 0xFF000000u;
}

// out must hold pitch * frame_height pixels. Everything is blackened first, then the picture rows
// are drawn below top_pad; the result is the number of rows drawn.
uint32_t gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, uint32_t pitch,
                                   uint32_t trailing_margin) {
  if (!info || !out || pitch == 0 || info->frame_height == 0) return 0;
  for (uint64_t i = 0; i < static_cast<uint64_t>(pitch) * info->frame_height; ++i)
    out[i] = 0xFF000000u;
  if (info->top_pad >= info->frame_height) return 0;
  uint32_t avail = info->frame_height - info->top_pad;
  uint32_t n = info->height < avail ? info->height : avail;
  if (n == 0) return 0;
  for (uint32_t i = 0; i < n; ++i)
    gpu_depth24_present_row(info, i + info->top_crop,
                            out + static_cast<uint64_t>(info->top_pad + i) * pitch, pitch);
  if (pitch > 7 && trailing_margin > 0 && trailing_margin < pitch) {
    uint32_t c = pitch - trailing_margin;
    if (gpu_display_is_depth24()) {
      uint32_t x0 = info->display_x & 0x3FF, e = g_gpu.d24_upload_x1;
      if (x0 < e) {
        // Blacking starts at the upload edge if that lies left of the margin. With pitch 320 and
        // margin 8 it would start at 312, but an edge 456 halfwords from x0 moves it to 304.
        uint32_t o = 2 * (e - x0) / 3;
        if (o < pitch && o < c && 2 * (e - x0) > 3) c = o;
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t* r = out + static_cast<uint64_t>(info->top_pad + i) * pitch;
      for (uint32_t k = c; k < pitch; ++k) r[k] = 0xFF000000u;
    }
  }
  return n;
}

// --- displayed pixels -------------------------------------------------------------

void gpu_set_screen_kind(uint32_t kind) {
  if (kind > 3) kind = 0;
  if (kind != s_screen_kind_cfg) {
    s_screen_kind_cfg = kind;
    // Clearing the flag makes the next screen_lut call free the old table and build the new one.
    s_screen_lut_init = 0;
  }
}

static const ColorLut* screen_lut() {
  if (!s_screen_lut_init) {
    // Set before the build, so a failed allocation is not retried for each pixel; readers then use
    // plain widening.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = static_cast<int>(s_screen_kind_cfg);
    int env_kind = 0;
    // A recognised name in the environment overrides the configured kind, and "raw" does so too,
    // by giving 0 and hence no table.
    if (screen_kind_from_name(psx_env_value(PSX_ENV_SCREEN), &env_kind)) kind = env_kind;
    if (kind != 0) {
      ColorLutConfig cfg{kind, -1.0, 0};
      s_screen_lut = color_lut_create(&cfg);
      if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
      }
    }
  }
  return s_screen_lut;
}

void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, uint32_t x,
                              uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b) {
  uint8_t rr = 0, gg = 0, bb = 0;
  if (vram && info) {
    uint32_t row = (info->display_y + y) & 0x1FF;
    if (info->depth24) {
      // Byte offset within the row. Unlike 15-bit pixels, which wrap at column 1024, a 24-bit
      // pixel running past byte 2047 stays black. The screen table is not applied to this depth.
      uint64_t d = 3ull * x + 2ull * (info->display_x & 0x3FF);
      if (d + 2 <= 2047) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(vram + row * 1024) + d;
        rr = p[0];
        gg = p[1];
        bb = p[2];
      }
    } else {
      uint16_t c = vram[row * 1024 + ((info->display_x + x) & 0x3FF)];
      if (const ColorLut* lut = screen_lut()) {
        color_lut_map555(lut, c, &rr, &gg, &bb);
      } else {
        uint32_t cr = c & 31, cg = (c >> 5) & 31, cb = (c >> 10) & 31;
        rr = static_cast<uint8_t>(cr << 3 | cr >> 2);
        gg = static_cast<uint8_t>(cg << 3 | cg >> 2);
        bb = static_cast<uint8_t>(cb << 3 | cb >> 2);
      }
    }
  }
  if (r) *r = rr;
  if (g) *g = gg;
  if (b) *b = bb;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r,
                           uint8_t* g, uint8_t* b) {
  gpu_display_pixel_rgb_in(g_vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y) {
  uint8_t r, g, b;
  gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count) {
  if (!info || !out) return;
  // The loop below is a shortcut for 15-bit rows without a table and must give the same colours as
  // the per-pixel path.
  if (info->depth24 || screen_lut()) {
    for (uint32_t x = 0; x < count; ++x) out[x] = gpu_display_pixel_argb(info, x, y);
    return;
  }
  const uint16_t* row = g_vram + ((info->display_y + y) & 0x1FF) * 1024;
  const uint32_t x0 = info->display_x & 0x3FF;
  for (uint32_t x = 0; x < count; ++x) {
    const uint16_t c = row[(x0 + x) & 0x3FF];
    uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
    r = r << 3 | r >> 2;
    g = g << 3 | g >> 2;
    b = b << 3 | b >> 2;
    out[x] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

// --- vblank -------------------------------------------------------------

void gpu_set_vblank_callback(GpuVblankCallback callback) { s_vblank_callback = callback; }

static int netplay_active() {
  return g_hooks && g_hooks->netplay_active ? g_hooks->netplay_active() : 0;
}

void gpu_vblank_tick(void) {
  GpuState& s = g_gpu;
  s.lcf ^= 1;
  hook_timeline(1, s.lcf, 0);
  if (s.vertical_interlace) s.interlace_field = (~s.lcf) & 1;
  // Taken before the decrement, so a hold of 2 skips exactly two vblanks.
  s.d24_present_skip = static_cast<int32_t>(s.d24_present_hold) > 0;
  if (static_cast<int32_t>(s.d24_present_hold) > 0) --s.d24_present_hold;
  // A frame without samples leaves the last recorded range in place.
  if (g_doff_cnt_this) {
    g_doff_cnt_last = g_doff_cnt_this;
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
  }
  g_doff_min_this = 2147483647;
  g_doff_max_this = -2147483647;
  g_doff_cnt_this = 0;
  g_ctr.gpustat_poll_count = 0;
  ws::split_vblank();
  if (g_hooks && g_hooks->mods_on_vblank) g_hooks->mods_on_vblank();
  // The interrupt is raised before the host callback runs.
  hook_irq(0, 0);
  if (!s_vblank_callback) return;
  if (!netplay_active()) {
    s_vblank_callback();
  } else if (s_present_pending <= 0) {
    s_present_pending = 1;
  }
}

// Returns 1 when a present must wait and stays pending, and 0 when it was run, none was due, or
// the call came from inside a flush.
int gpu_vblank_flush_present(void) {
  if (s_flushing_present || s_present_pending <= 0) return 0;
  if (hook_in_exception()) return 1;
  if (netplay_active()) {
    // g_hooks needs no null test here, because netplay_active returns 0 without it.
    if (g_hooks->sio_hold_present_for_card && g_hooks->sio_hold_present_for_card()) return 1;
    uint32_t r = g_hooks->compiled_irq_resume_pc ? g_hooks->compiled_irq_resume_pc() : 0;
    uint32_t c = g_hooks->last_irq_check_pc ? g_hooks->last_irq_check_pc() : 0;
    uint32_t st = g_hooks->netplay_rb_sticky_bb_pc ? g_hooks->netplay_rb_sticky_bb_pc() : 0;
    uint32_t pc = r ? r : (c ? c : st);
    // The game's vblank handler and its pad poll: a present there would run
    // the host frame in the middle of the guest's own frame hand-off.
    if (pc == 0x8006CD54u || pc == 0x800768C8u) return 1;
  }
  s_flushing_present = 1;
  for (;;) {
    // Read afresh on each pass, since a callback may replace or remove itself; a present it arms
    // is run by the next pass.
    GpuVblankCallback cb = s_vblank_callback;
    if (cb && s_present_pending > 0) {
      // Counted down before the call, so that arming from inside the callback is not lost.
      --s_present_pending;
      cb();
      continue;
    }
    // With no callback left, the pending present is dropped, or it would stay due for good.
    if (!cb && s_present_pending > 0) s_present_pending = 0;
    break;
  }
  s_flushing_present = 0;
  return 0;
}

// Returns the earlier count, so a caller can tell whether a present was already due.
int gpu_vblank_arm_deferred_present(void) {
  int prev = s_present_pending;
  if (s_present_pending <= 0) s_present_pending = 1;
  return prev;
}

int gpu_vblank_present_pending(void) { return s_present_pending > 0; }

void gpu_vblank_clear_deferred_present(void) {
  s_present_pending = 0;
  s_flushing_present = 0;
}

// If a callback leaves without returning to the flush loop, the guard stays set and later flushes
// do nothing. This lifts the guard but, unlike gpu_vblank_clear_deferred_present, keeps the
// pending present.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

}  // extern "C"
