// Device-register accesses as the frame fingerprints and the one-frame
// access record see them. The bus calls these on every device-register
// load and store; while the server is off and no frame is armed they
// return after one test.
#include "debug/trace_hooks.h"
#include "debug_server_internal.h"
#include "debug_trace_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"

// The capture freeze frame (0: the rings record on).
uint32_t g_capture_freeze_frame = 0;

namespace {

int s_mmio_on = 0;

uint32_t ra_now() {
  const CPUState* c = debug_cpu_ptr;
  return c ? c->gpr[PSX_R_RA] : 0;
}

}  // namespace

void debug_mmio_trace_set(int on) { s_mmio_on = on; }

extern "C" {

void debug_trace_mmio_write(uint32_t address, uint32_t value, int width) {
  (void)width;
  if (!s_mmio_on && g_dbg_rec_frame < 0) return;
  if (g_dbg_fmv_quiet) return;
  if (s_mmio_on) {
    g_dbg_fp.mmio = dbg_fnv(dbg_fnv(g_dbg_fp.mmio, address), value);
    ++g_dbg_fp.mc;
  }
  if (dbg_rec_armed_now()) dbg_rec_append(2, address, value, g_debug_last_store_pc, ra_now());
}

void debug_trace_mmio_read(uint32_t address, uint32_t value, int width) {
  (void)width;
  if (g_dbg_rec_frame < 0 || g_dbg_fmv_quiet) return;
  if (dbg_rec_armed_now()) dbg_rec_append(3, address, value, g_debug_last_store_pc, ra_now());
}

void debug_trace_ram_read_watch(uint32_t ram_offset, uint32_t value) {
  if (g_dbg_rec_frame >= 0 && dbg_rec_armed_now()) dbg_rec_append(4, ram_offset, value, g_debug_last_store_pc, ra_now());
}

}  // extern "C"
