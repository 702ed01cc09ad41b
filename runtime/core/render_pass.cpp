// The parts of render passes that the execution core calls. No pass
// renderer is present, so a store made during a pass is dropped (counted
// under result 0) rather than changing the machine, and register reads that
// a pass must not repeat are refused.
#include <cstring>

#include "core/latency.h"
#include "core/mod_memory.h"
#include "core/render_pass.h"

namespace {
uint64_t s_refused_reads = 0;
struct RefusedRead {
  uint32_t address;
  int width;
  const char* text;
};
RefusedRead s_refused[4];
int s_renderer_open = 0;

const char* register_text(uint32_t phys) {
  return phys - 0x1F801040u <= 0xFu ? "serial port 0 (pads and memory cards)"
         : phys - 0x1F801050u <= 0xFu ? "serial port 1"
                                      : "CD-ROM drive";
}

// Registers whose reads have side effects a second view must not repeat:
// the serial ports and the CD-ROM drive.
bool read_has_side_effects(uint32_t phys) {
  return (phys - 0x1F801040u <= 0x1Fu) || (phys - 0x1F801800u <= 0xFu);
}
}  // namespace

extern "C" {

int render_pass_mmio_read_allowed(uint32_t phys, int width) {
  if (!g_psx_render_pass_active || !read_has_side_effects(phys)) return 1;
  if (s_refused_reads < 4) s_refused[s_refused_reads] = {phys, width, register_text(phys)};
  s_refused_reads++;
  return 0;
}

int render_pass_refused_read(int i, uint32_t* address, int* width, const char** text) {
  if (i < 0 || i >= 4 || uint64_t(i) >= s_refused_reads) return 0;
  if (address) *address = s_refused[i].address;
  if (width) *width = s_refused[i].width;
  if (text) *text = s_refused[i].text;
  return 1;
}

void render_pass_set_renderer_open(int open) { s_renderer_open = open ? 1 : 0; }
int render_pass_renderer_open(void) { return s_renderer_open; }

int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value,
                         int width) {
  (void)ctx;
  (void)address;
  (void)value;
  (void)width;
  return 0;
}

void render_pass_get_stats(uint64_t out[6]) {
  if (out) std::memcpy(out, g_render_pass_dropped_writes, sizeof g_render_pass_dropped_writes);
}

void render_pass_reset_session(void) {
  std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
  s_refused_reads = 0;
}

uint64_t render_pass_refused_reads(void) { return s_refused_reads; }

}  // extern "C"
