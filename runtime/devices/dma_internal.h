// State of the DMA controller shared by its files: the architectural
// registers and transfers (the state image), and the diagnostics kept for the
// debug server (dma_diag.cpp reads them).
#pragma once

#include <cstdint>

#include "devices/dma.h"

namespace tav_dma {

enum { kChMdecIn = 0, kChMdecOut = 1, kChGpu = 2, kChCdrom = 3, kChSpu = 4, kChPio = 5, kChOtc = 6 };

constexpr int kEvKick = 5, kEvDone = 6, kEvSched = 8, kEvEnq = 9, kEvDeq = 10;

struct DmaChannelRegs {
  uint32_t madr, bcr, chcr;
};

struct DmaAsyncTransfer {
  uint8_t active, started;
  uint32_t total, remaining, credit, start_addr;
};

struct DmaDelayedComplete {
  uint8_t active;
  uint32_t words, cycles;
};

struct DmaGpuLlState {
  uint8_t active, phase, emit, aborted;
  uint32_t start, current, next, count, index, countdown, nodes, node_limit, words;
  int32_t ot_rank;
};

struct DmaState {
  DmaChannelRegs ch[7];
  uint32_t dpcr;
  uint32_t dicr;  // bit 31 never stored
  DmaAsyncTransfer mdec_async[2];
  DmaAsyncTransfer cdrom_async;
  DmaDelayedComplete delayed[7];
  DmaGpuLlState walker;
  uint32_t initiator_pc[7];
};
extern DmaState s_dma;

// Diagnostics for the debug server: not part of the state image. dma_init
// clears the trace and the CD-ROM history; the GPU statistics, hold ring,
// whole-list counters, host-draw counters and CD DMA log count for the life
// of the process.
struct CdDmaLogEntry {
  int32_t lba;
  uint32_t dest, size;
};
constexpr uint32_t kCdDmaLogEntries = 65536;
struct DmaDiag {
  DmaTraceEntry trace[DMA_TRACE_ENTRIES];
  uint64_t trace_seq;
  CdromDmaHistoryEntry history[CDROM_DMA_HISTORY_ENTRIES];
  CdromDmaHistoryEntry history_open;
  int history_active;
  uint64_t history_seq;
  CdDmaLogEntry cd_log[kCdDmaLogEntries];
  uint16_t cd_log_head;
  uint32_t cd_log_total;
  GpuOtStats ot;
  uint64_t ot_start_cycle;
  uint32_t polls_this_walk;
  GpuHoldStats hold;
  GpuHoldRecord hold_ring[GPU_HOLD_RING_ENTRIES];
  GpuNativeStats native;
  uint64_t host_draw_nodes, host_draw_words;
};
extern DmaDiag s_diag;

// Host draw ranges of the mod GPU-DMA arena and the whole-list arrays:
// host-side, not saved.
struct HostDrawRange {
  uint32_t base, size;
};
extern HostDrawRange s_host_draw[2];
extern const uint8_t* s_host_draw_view[2];

// DICR as the guest reads it (bit 31 computed).
uint32_t dicr_as_read();
// Forgets the CD-ROM transfer history.
void clear_cdrom_history();

}  // namespace tav_dma
