// GPU snapshot: the register and command state, little-endian, field by
// field in a fixed order. VRAM is saved separately (gpu_get_vram). A blob
// is parsed into a scratch copy and range-checked before anything changes.
//
// The same stream serves the render-pass checkpoint (one slot, restored at
// most once), its state hash and the co-simulation dump. The checkpoint
// also keeps the widescreen engine's packet tags, so a pass that runs the
// guest again draws its tagged packets as the first run did; the rest of
// the engine's per-frame state is reset with the scene and kept by the
// engine itself. A save state keeps no tags: a load empties them.
#include <cstdio>
#include <cstring>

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

// Names and widths of the stream's fields from texpage_x to vram_read_row,
// in stream order, for the readable dump (the command buffer is one entry of
// sixteen words); they end where the 24-bit staging fields begin.
struct DumpField {
  const char* name;
  int bytes;
};
constexpr DumpField kDumpFields[] = {
    {"texpage_x", 4}, {"texpage_y", 4}, {"semi_transparency", 4}, {"texpage_colors", 4},
    {"dither_enabled", 4}, {"draw_to_display", 4}, {"texture_disable", 4}, {"texture_window_value", 4},
    {"set_mask_bit", 4}, {"check_mask_bit", 4}, {"interlace_field", 4}, {"reverse_flag", 4},
    {"draw_area_left", 4}, {"draw_area_top", 4}, {"draw_area_right", 4}, {"draw_area_bottom", 4},
    {"draw_offset_x", 4}, {"draw_offset_y", 4}, {"hres1", 4}, {"hres2", 4}, {"vres", 4}, {"video_mode", 4},
    {"display_depth", 4}, {"vertical_interlace", 4}, {"display_disabled", 4}, {"irq1_flag", 4},
    {"dma_direction", 4}, {"lcf", 4}, {"display_area_x", 4}, {"display_area_y", 4}, {"h_display_x1", 4},
    {"h_display_x2", 4}, {"v_display_y1", 4}, {"v_display_y2", 4}, {"gpuread_latch", 4}, {"gp0_state", 4},
    {"gp0_cmd_buf", 64}, {"gp0_words_collected", 4}, {"gp0_words_needed", 4}, {"gp0_next_source_addr", 4},
    {"gp0_cmd_source_addr", 4}, {"polyline_color", 2}, {"polyline_prev_x", 4}, {"polyline_prev_y", 4},
    {"polyline_prev_c", 2}, {"polyline_semi_trans", 4}, {"polyline_has_prev", 4}, {"vram_write_x", 2},
    {"vram_write_y", 2}, {"vram_write_w", 2}, {"vram_write_h", 2}, {"vram_write_col", 2}, {"vram_write_row", 2},
    {"vram_write_remaining", 4}, {"vram_read_active", 4}, {"vram_read_x", 2}, {"vram_read_y", 2},
    {"vram_read_w", 2}, {"vram_read_h", 2}, {"vram_read_col", 2}, {"vram_read_row", 2}};
constexpr int dump_bytes() {
  int n = 0;
  for (const DumpField& f : kDumpFields) n += f.bytes;
  return n;
}
static_assert(dump_bytes() == 276, "the dump covers the stream up to the 24-bit staging fields");

uint32_t get_le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// The stream's largest size the checkpoint slot takes.
constexpr size_t kPassSlotBytes = 512;

struct PassCheckpoint {
  uint8_t regs[kPassSlotBytes];
  size_t regs_len = 0;  // 0: empty
  uint32_t gpustat_poll_count = 0;
  int32_t doff_min = 0, doff_max = 0;
  uint32_t doff_cnt = 0;
};
PassCheckpoint s_pass;

// The stream into buf (at most kPassSlotBytes); its length, 0 when it does
// not fit.
size_t stream_into(uint8_t* buf) {
  const size_t n = gpu_snapshot_bytes();
  if (n > kPassSlotBytes) return 0;
  return gpu_snapshot_write(buf, n) == n ? n : 0;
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
  // A transfer resumed from the stream is not the one the histories were
  // recording: its words are credited to no entry.
  tav_gpu::g_ctr.a0_capture_slot = -1;
  tav_gpu::g_ctr.c0_capture_slot = 0xFFFFFFFFu;
  return 1;
}

size_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }

size_t gpu_cosim_snapshot_write(uint8_t* out, size_t size) { return gpu_snapshot_write(out, size); }

void gpu_cosim_dump(char* text, size_t size) {
  if (!text || size < 1) return;
  text[0] = 0;
  uint8_t stream[kPassSlotBytes];
  if (!stream_into(stream)) return;
  size_t at = 0;
  // Items are appended while more than one byte is left, cut to the buffer.
  auto add = [&](const char* item) {
    for (const char* p = item; *p && size - at > 1; ++p) text[at++] = *p;
    text[at] = 0;
  };
  char item[64];
  size_t off = 0;
  for (const DumpField& f : kDumpFields) {
    if (f.bytes == 64) {
      for (int i = 0; i < 16; ++i) {
        std::snprintf(item, sizeof item, " %s%d %08x", f.name, i, get_le(stream + off + 4 * static_cast<size_t>(i), 4));
        add(item);
      }
    } else {
      std::snprintf(item, sizeof item, " %s %llx", f.name, static_cast<unsigned long long>(get_le(stream + off, f.bytes)));
      add(item);
    }
    off += static_cast<size_t>(f.bytes);
  }
  add("\n");
}

int gpu_pass_checkpoint_save(void) {
  const size_t n = stream_into(s_pass.regs);
  if (!n) return 0;
  s_pass.regs_len = n;
  s_pass.gpustat_poll_count = tav_gpu::g_ctr.gpustat_poll_count;
  s_pass.doff_min = g_doff_min_this;
  s_pass.doff_max = g_doff_max_this;
  s_pass.doff_cnt = g_doff_cnt_this;
  gpu_ws_tags_checkpoint_save();
  return 1;
}

void gpu_pass_checkpoint_restore(void) {
  if (!s_pass.regs_len) return;
  GpuState scratch;
  const bool parsed = parse(s_pass.regs, s_pass.regs_len, scratch);
  s_pass.regs_len = 0;  // restored at most once
  if (!parsed) return;
  tav_gpu::g_gpu = scratch;
  tav_gpu::g_ctr.gpustat_poll_count = s_pass.gpustat_poll_count;
  g_doff_min_this = s_pass.doff_min;
  g_doff_max_this = s_pass.doff_max;
  g_doff_cnt_this = s_pass.doff_cnt;
  gpu_ws_tags_checkpoint_restore();
  const GpuState& s = tav_gpu::g_gpu;
  gr_set_texture_window(s.texture_window_value);
  gr_set_draw_area(static_cast<int>(s.draw_area_left), static_cast<int>(s.draw_area_top),
                   static_cast<int>(s.draw_area_right), static_cast<int>(s.draw_area_bottom));
  gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
  gr_set_mask_bits(static_cast<int>(s.set_mask_bit), static_cast<int>(s.check_mask_bit));
  gr_set_dither(static_cast<int>(s.dither_enabled));
}

uint64_t gpu_pass_state_hash(void) {
  uint8_t stream[kPassSlotBytes];
  const size_t n = stream_into(stream);
  if (!n) return 0;
  uint64_t h = 0x14650FB0739D0383ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ stream[i]) * 0x100000001B3ull;
  return (h ^ tav_gpu::g_ctr.gpustat_poll_count) * 0x100000001B3ull;
}

}  // extern "C"
