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

// Registers whose reads have side effects a second view must not repeat:
// the serial ports and the CD-ROM drive.
bool read_has_side_effects(uint32_t phys) {
  return (phys - 0x1F801040u <= 0x1Fu) || (phys - 0x1F801800u <= 0xFu);
}
}  // namespace

extern "C" {

int render_pass_mmio_read_allowed(uint32_t phys, int width) {
  (void)width;
  if (!g_psx_render_pass_active || !read_has_side_effects(phys)) return 1;
  s_refused_reads++;
  return 0;
}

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
}

uint64_t render_pass_refused_reads(void) { return s_refused_reads; }

}  // extern "C"
