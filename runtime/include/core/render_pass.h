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
// The first refused reads: 1 with record i (0-3) copied (text: what the
// register is), 0 when there is no such record.
int render_pass_refused_read(int i, uint32_t* address, int* width, const char** text);
// A pass renderer opens a real pass with 1 and closes it with 0. A cycle
// freeze window switches the pass store on only while one is open; without
// it the window's guest stores reach the machine.
void render_pass_set_renderer_open(int open);
int render_pass_renderer_open(void);

#ifdef __cplusplus
}
#endif
