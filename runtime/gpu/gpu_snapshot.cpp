// GPU snapshot: the register and command state, little-endian, field by
// field in a fixed order. VRAM is saved separately (gpu_get_vram). A blob
// is parsed into a scratch copy and range-checked before anything changes.

#include "gpu_internal.h"
#include "base/snapshot.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"

namespace {

using tav_gpu::GpuState;

// One field list serves counting, writing and reading.
void fields(psx::SnapCursor& c, GpuState& s) {
  auto u32 = [&](auto& f) {
    using T = std::remove_reference_t<decltype(f)>;
    const uint64_t v = c.value(static_cast<uint32_t>(f), 4);
    if (c.reading()) f = static_cast<T>(static_cast<uint32_t>(v));
  };
  auto rel = [&](tav_gpu::Relaxed<uint32_t>& f) {
    const uint64_t v = c.value(static_cast<uint32_t>(f), 4);
    if (c.reading()) f = static_cast<uint32_t>(v);
  };
  auto u16 = [&](uint16_t& f) { c.u16(f); };
  u32(s.texpage_x), u32(s.texpage_y), u32(s.semi_transparency), u32(s.texpage_colors);
  u32(s.dither_enabled), u32(s.draw_to_display), u32(s.texture_disable), u32(s.texture_window_value);
  u32(s.set_mask_bit), u32(s.check_mask_bit), u32(s.interlace_field), u32(s.reverse_flag);
  u32(s.draw_area_left), u32(s.draw_area_top), u32(s.draw_area_right), u32(s.draw_area_bottom);
  u32(s.draw_offset_x), u32(s.draw_offset_y);
  rel(s.hres1), rel(s.hres2), rel(s.vres), rel(s.video_mode), rel(s.display_depth);
  rel(s.vertical_interlace), rel(s.display_disabled);
  u32(s.irq1_flag), u32(s.dma_direction), u32(s.lcf);
  rel(s.display_area_x), rel(s.display_area_y);
  rel(s.h_display_x1), rel(s.h_display_x2), rel(s.v_display_y1), rel(s.v_display_y2);
  u32(s.gpuread_latch), u32(s.gp0_state);
  for (uint32_t& w : s.gp0_cmd_buf) u32(w);
  u32(s.gp0_words_collected), u32(s.gp0_words_needed);
  u32(s.gp0_next_source_addr), u32(s.gp0_cmd_source_addr);
  u16(s.polyline_color);
  u32(s.polyline_prev_x), u32(s.polyline_prev_y);
  u16(s.polyline_prev_c);
  u32(s.polyline_semi_trans), u32(s.polyline_has_prev);
  u16(s.vram_write_x), u16(s.vram_write_y), u16(s.vram_write_w), u16(s.vram_write_h);
  u16(s.vram_write_col), u16(s.vram_write_row);
  u32(s.vram_write_remaining), u32(s.vram_read_active);
  u16(s.vram_read_x), u16(s.vram_read_y), u16(s.vram_read_w), u16(s.vram_read_h);
  u16(s.vram_read_col), u16(s.vram_read_row);
  u32(s.d24_upload_x1);
  const uint32_t packed = static_cast<uint32_t>(
      c.value((s.d24_present_hold & 0xFF) | (s.d24_present_skip ? 0x100u : 0) | 0x200u, 4));
  if (c.reading()) {
    s.d24_present_hold = packed & 0xFF;
    s.d24_present_skip = (packed & 0x200) ? (packed >> 8) & 1 : ((packed & 0x1FF) ? 1 : 0);
  }
  u32(s.d24_prev_disp_h), u32(s.gpuread_data_last), u32(s.d24_streaming);
  if (c.reading()) s.d24_streaming = s.d24_streaming != 0;
  for (uint32_t& w : s.d24_rows) u32(w);
}

bool in_range(const GpuState& s) {
  return s.gp0_state < tav_gpu::kGp0StateCount && s.gp0_words_collected <= 12 && s.gp0_words_needed <= 12 &&
         s.semi_transparency <= 3 && s.texpage_colors <= 3 && s.texpage_x <= 15 && s.texpage_y <= 1 &&
         s.hres1 <= 3 && s.dma_direction <= 3 && s.polyline_has_prev <= 3 && s.vram_write_w <= 1024 &&
         s.vram_write_h <= 512 && s.vram_read_w <= 1024 && s.vram_read_h <= 512 &&
         s.draw_area_left <= 1023 && s.draw_area_right <= 1023 && s.draw_area_top <= 1023 &&
         s.draw_area_bottom <= 1023;
}

bool parse(const uint8_t* data, size_t size, GpuState& scratch) {
  if (!data || size != gpu_snapshot_bytes()) return false;
  scratch = tav_gpu::g_gpu;
  psx::SnapCursor c = psx::SnapCursor::reader(data, size);
  fields(c, scratch);
  return c.done() && in_range(scratch);
}

}  // namespace

extern "C" {

size_t gpu_snapshot_bytes(void) {
  psx::SnapCursor c = psx::SnapCursor::counter();
  GpuState copy = tav_gpu::g_gpu;
  fields(c, copy);
  return c.pos();
}

size_t gpu_snapshot_write(uint8_t* out, size_t size) {
  if (!out) return 0;
  psx::SnapCursor c = psx::SnapCursor::writer(out, size);
  fields(c, tav_gpu::g_gpu);
  return c.ok() ? c.pos() : 0;
}

int gpu_snapshot_validate(const uint8_t* data, size_t size) {
  GpuState scratch;
  return parse(data, size, scratch) ? 1 : 0;
}

int gpu_snapshot_read(const uint8_t* data, size_t size) {
  GpuState scratch;
  if (!parse(data, size, scratch)) return 0;
  tav_gpu::g_gpu = scratch;
  const GpuState& s = tav_gpu::g_gpu;
  // The backend's drawing state follows the restored registers.
  gr_set_draw_area(static_cast<int>(s.draw_area_left), static_cast<int>(s.draw_area_top),
                   static_cast<int>(s.draw_area_right), static_cast<int>(s.draw_area_bottom));
  gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
  gr_set_texture_window(s.texture_window_value);
  gr_set_mask_bits(static_cast<int>(s.set_mask_bit), static_cast<int>(s.check_mask_bit));
  gr_set_dither(static_cast<int>(s.dither_enabled));
  gr_display_mode_changed();
  psx_video_timing_set_pal(static_cast<int>(static_cast<uint32_t>(s.video_mode)));
  // The widescreen engine's per-frame state belongs to the frame before the
  // load; it starts as at a reset. A CPU-to-VRAM transfer in flight keeps
  // the backend's upload open.
  gpu_ws_scene_reset();
  gr_vram_upload_set_open(s.gp0_state == tav_gpu::kGp0VramUpload ? 1 : 0);
  return 1;
}

}  // extern "C"
