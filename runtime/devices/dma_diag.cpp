// Diagnostics of the DMA controller for the debug server: the channel
// state, the trace, the CD-ROM transfer history and load log, the GPU list
// statistics, and the host draw ranges of the mod GPU-DMA arena.
#include "devices/dma.h"

#include <cstring>

#include "core/mod_memory.h"
#include "dma_internal.h"
#include "psx_mods.h"

using namespace tav_dma;

extern "C" {

DmaDebugState* dma_debug_get_state(DmaDebugState* out) {
  if (!out) return nullptr;
  *out = DmaDebugState{};
  out->dpcr = s_dma.dpcr;
  out->dicr = dicr_as_read();
  for (int ch = 0; ch < 7; ++ch) {
    DmaDebugChannel& c = out->ch[ch];
    c.madr = s_dma.ch[ch].madr;
    c.bcr = s_dma.ch[ch].bcr;
    c.chcr = s_dma.ch[ch].chcr;
    // Channels 0, 1 and kChCdrom have an async transfer record, which takes precedence while
    // active. Otherwise an active GPU walker is reported, and failing that the channel's delayed
    // completion, whose words and cycles are copied even when it is inactive.
    const DmaAsyncTransfer* t = ch < 2 ? &s_dma.mdec_async[ch] : ch == kChCdrom ? &s_dma.cdrom_async : nullptr;
    if (t && t->active) {
      c.active = 1;
      c.remaining_words = t->remaining;
      c.cycles_accum = t->credit;
    } else if (ch == kChGpu && s_dma.walker.active) {
      c.active = 1;
      // Counts what the walker has left: count 16 at index 5 reports 11.
      c.remaining_words = s_dma.walker.count - s_dma.walker.index;
      c.cycles_accum = s_dma.walker.countdown;
    } else {
      c.active = s_dma.delayed[ch].active ? 1 : 0;
      c.remaining_words = s_dma.delayed[ch].words;
      c.cycles_accum = s_dma.delayed[ch].cycles;
    }
  }
  return out;
}

// Hands out the live ring rather than a copy, so its contents change as tracing continues.
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
  if (ring) *ring = s_diag.trace;
  return s_diag.trace_seq;
}

void dma_debug_clear_trace(void) {
  std::memset(s_diag.trace, 0, sizeof s_diag.trace);
  s_diag.trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring) {
  if (ring) *ring = s_diag.history;
  return s_diag.history_seq;
}

void dma_debug_clear_cdrom_history(void) { clear_cdrom_history(); }

uint32_t cd_dma_log_get_total(void) { return s_diag.cd_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* dest, uint32_t* size) {
  const uint32_t total = s_diag.cd_log_total;
  // Testing total first keeps the unsigned subtraction from wrapping while the log is still
  // filling. If the log held 8 entries and total were 10, indices 2 to 9 would exist, with index 9
  // in slot 1.
  const bool exists = index < total && (total <= kCdDmaLogEntries || index >= total - kCdDmaLogEntries);
  if (!exists) {
    // An lba of -1 is the only sign of a missing entry; dest and size keep the caller's values.
    if (lba) *lba = -1;
    return;
  }
  const CdDmaLogEntry& e = s_diag.cd_log[index & (kCdDmaLogEntries - 1)];
  if (lba) *lba = e.lba;
  if (dest) *dest = e.dest;
  if (size) *size = e.size;
}

void dma_debug_get_gpu_ot_stats(GpuOtStats* out) {
  if (!out) return;
  *out = s_diag.ot;
  // These two fields come from live controller state and must follow the struct copy, which would
  // overwrite them.
  out->initiator_pc = s_dma.initiator_pc[kChGpu];
  out->active = s_dma.walker.active;
}

void dma_debug_get_gpu_hold(GpuHoldStats* out, const GpuHoldRecord** ring) {
  if (out) *out = s_diag.hold;
  if (ring) *ring = s_diag.hold_ring;
}

void dma_debug_get_gpu_native(GpuNativeStats* out) {
  if (out) *out = s_diag.native;
}

void dma_debug_host_draw(uint64_t* nodes, uint64_t* words) {
  if (nodes) *nodes = s_diag.host_draw_nodes;
  if (words) *words = s_diag.host_draw_words;
}

// Returns 1 on success. On 0 the slot keeps its previous range and view, because both are written
// only after every check passes.
int psx_mod_set_host_gpu_draw_range(uint32_t slot, uint32_t address, uint32_t size) {
  if (slot > 1 || address > 0xBFFFFFFFu || psx_mod_host_output_scope()) return 0;
  // Size 0 clears the slot, before the alignment and arena checks apply.
  if (size == 0) {
    s_host_draw[slot] = HostDrawRange{address & 0xFFFFFFu, 0};
    s_host_draw_view[slot] = nullptr;
    return 1;
  }
  if ((address & 3u) || (size & 3u) || !psx_mod_gpu_dma_memory_contains(address, size)) return 0;
  const uint8_t* view = psx_mod_gpu_dma_read_view(address, size);
  if (!view) return 0;
  // Only the low 24 address bits are stored, so 0x80123450 becomes 0x123450.
  s_host_draw[slot] = HostDrawRange{address & 0xFFFFFFu, size};
  s_host_draw_view[slot] = view;
  return 1;
}

}  // extern "C"
