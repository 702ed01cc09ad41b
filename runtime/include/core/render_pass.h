// Render passes as the execution core sees them: a pass re-runs a guest
// span for a second view and must leave the machine as it found it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Store context handed to the pass's store planner.
typedef struct PsxRenderPassStoreContext {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;  // 1024
  int cache_isolated;
  void (*mmio_store)(uint32_t address, uint32_t value, int width);
} PsxRenderPassStoreContext;

// 1 when no pass is active or the register's reads may be repeated.
int render_pass_mmio_read_allowed(uint32_t phys, int width);
// Plans one store of the pass; negative = nothing to count, else an index
// 0-5 into g_render_pass_dropped_writes.
int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value,
                         int width);
void render_pass_get_stats(uint64_t out[6]);
void render_pass_reset_session(void);
uint64_t render_pass_refused_reads(void);

#ifdef __cplusplus
}
#endif
