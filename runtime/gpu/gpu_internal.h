// State shared by the GPU core's files (registers, GP0 decoder, vblank).
#pragma once
#include <atomic>
#include <cstdint>

#include "gpu/gpu.h"

#include "core/memory.h"
#include "core/mod_memory.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace tav_gpu {

// A 32-bit field that a renderer or presentation thread reads without a
// lock: relaxed atomic loads and stores, so a torn or racy read is defined.
template <typename T>
struct Relaxed {
  std::atomic<T> v{};
  Relaxed() = default;
  Relaxed(T x) : v(x) {}
  Relaxed(const Relaxed& o) : v(o.v.load(std::memory_order_relaxed)) {}
  Relaxed& operator=(const Relaxed& o) {
    v.store(o.v.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  Relaxed& operator=(T x) {
    v.store(x, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return v.load(std::memory_order_relaxed); }
};

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
constexpr int kCmdBufWords = 16;

// Architectural state, in snapshot order.
// The GP0 parser's states (GpuState::gp0_state, saved in snapshots as these
// numbers).
enum Gp0State : uint32_t {
  kGp0Idle = 0,            // waiting for a command word
  kGp0Parameters = 1,      // collecting the command's parameter words
  kGp0VramUpload = 2,      // receiving pixels of a CPU-to-VRAM transfer
  kGp0Polyline = 3,        // vertices of a flat polyline until the terminator
  kGp0ShadedPolyline = 4,  // colour and vertex pairs of a shaded polyline
  kGp0StateCount = 5,
};

struct GpuState {
  uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
  uint32_t dither_enabled, draw_to_display, texture_disable, texture_window_value;
  uint32_t set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
  uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
  int32_t draw_offset_x, draw_offset_y;
  Relaxed<uint32_t> hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
  Relaxed<uint32_t> display_disabled;
  uint32_t irq1_flag, dma_direction, lcf;
  Relaxed<uint32_t> display_area_x, display_area_y;
  Relaxed<uint32_t> h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  uint32_t gpuread_latch;
  uint32_t gp0_state;  // Gp0State
  uint32_t gp0_cmd_buf[kCmdBufWords];
  uint32_t gp0_words_collected, gp0_words_needed;
  uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
  uint16_t polyline_color;
  int32_t polyline_prev_x, polyline_prev_y;
  uint16_t polyline_prev_c;
  uint32_t polyline_semi_trans, polyline_has_prev;
  uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  uint32_t vram_write_remaining;
  uint32_t vram_read_active;
  uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  uint32_t d24_upload_x1;
  uint32_t d24_present_hold, d24_present_skip;
  uint32_t d24_prev_disp_h;
  uint32_t gpuread_data_last;
  uint32_t d24_streaming;
  uint32_t d24_rows[16];
};

extern GpuState g_gpu;
extern uint16_t g_vram[1024 * 512];
extern const GpuHostHooks* g_hooks;

// Counters and histories of the GP0 side, not saved.
struct GpuCounters {
  uint64_t gp0_write_count;
  uint32_t opcode_count[256];
  uint64_t nop, fill, draw, copy, env;
  uint16_t ot_rank;
  int32_t ll_rank;  // rank within a running linked-list DMA, -1 outside
  int a0_capture_slot;
  uint32_t c0_capture_slot;
  uint32_t gpustat_poll_count;
};
extern GpuCounters g_ctr;

struct A0Entry {
  uint16_t x, y, w, h;
  uint32_t first[4];
  uint32_t words;
  uint32_t func;
  uint32_t sp, ra, s1, s2, a0, a1;
  uint32_t frame;
  uint32_t stack[10];
};
struct C0Entry {
  uint16_t x, y, w, h;
  uint32_t func;
  uint32_t sp, s1;
  uint32_t first[4];
  uint32_t reads;
  uint32_t frame;
};
extern A0Entry g_a0_history[128];
extern uint32_t g_a0_history_count;
extern C0Entry g_c0_history[256];
extern uint64_t g_c0_history_count;
// Host frame count for the histories (low 32 bits of s_frame_count).
uint32_t history_frame();

// 24-bit staging helpers.
void d24_clear_rows();
void d24_note_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

inline void hook_irq(int line, int detail) {
  if (g_hooks && g_hooks->irq_raise) g_hooks->irq_raise(line, detail);
  else psx_irq_raise(line, detail);
}
inline int hook_in_exception() {
  if (g_hooks && g_hooks->in_exception) return g_hooks->in_exception();
  return psx_get_in_exception();
}
inline uint32_t hook_packet_key(uint32_t addr) {
  if (g_hooks && g_hooks->packet_key) return g_hooks->packet_key(addr);
  return psx_gpu_packet_key(addr);
}
inline void hook_timeline(int kind, uint32_t a, uint32_t b) {
  if (g_hooks && g_hooks->timeline_note) g_hooks->timeline_note(kind, a, b);
}
inline uint32_t hook_resolve(uint32_t addr) {
  if (g_hooks && g_hooks->gpu_dma_resolve_address) return g_hooks->gpu_dma_resolve_address(addr);
  return psx_mod_gpu_dma_resolve_address(addr);
}

// GP0 decoder reset (idle, buffer cleared, sources unknown).
void gp0_reset_decoder();
// Block words into GP0 as gpu_write_gp0 takes them, word i from source
// address addr + 4 * i (kNoSource: unknown).
void gp0_write_run(uint32_t addr, const uint32_t* words, uint32_t count);

// Arms (or disarms) the renderer's precise positions and depths for the
// next triangle of the command in gp0_cmd_buf: w0-w2 are the word indices
// of its vertex words, xs and ys the final screen coordinates (offset and
// transforms applied) in the same order (gpu_precise.cpp).
void prepare_precise_triangle(int w0, int w1, int w2, const int* xs, const int* ys);

}  // namespace tav_gpu
