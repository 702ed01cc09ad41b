// DMA controller (0x1F801080-0x1F8010FF), interrupt line 3.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// Channel 3's device: the CD-ROM drive's data port, installed by the system
// at power-on (the drive is a floor above the DMA controller). With no port
// or an empty slot the drive has no data ready and channel 3 moves nothing.
typedef struct DmaCdromSectorState {
  int32_t lba;          // the last sector read
  int32_t sector_size;  // the data FIFO's size, else the last sector's
  int32_t read_pos;     // read position in the FIFO
  uint8_t available;    // data in the FIFO
  uint8_t mode;         // the last sector's mode byte, else the mode register
} DmaCdromSectorState;
typedef struct DmaCdromPort {
  int (*dma_ready)(void);
  uint32_t (*dma_read)(void);
  int (*sector_word_count)(void);  // words of a whole sector (block size 0)
  int32_t (*setloc_lba)(void);
  void (*sector_state)(DmaCdromSectorState* out);  // transfer history
} DmaCdromPort;
void dma_set_cdrom_port(const DmaCdromPort* port);

// Reset: all channels idle, DPCR 0x07654321, DICR 0.
void dma_init(void);
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
// Writes only the bits of lane_mask; value is already shifted into its lane.
void dma_write_masked(uint32_t address, uint32_t value, uint32_t lane_mask);
uint32_t dma_get_dicr(void);  // as the guest reads it (bit 31 computed)
uint32_t dma_get_dpcr(void);
// Lower bound on cycles until a completion (0xFFFFFFFF unless mask bit 3).
uint32_t dma_cycles_to_irq(uint32_t mask);
// As dma_cycles_to_irq, counting only channels DICR lets interrupt.
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
// Scheduler deadline: cycles until a running transfer needs stepping.
uint32_t dma_cycles_to_internal_event(void);
void dma_advance(uint32_t n);
int dma_gpu_linked_list_active(void);
int dma_cdrom_transfer_active(void);
// Host data into guest RAM as channel 3 would deliver it (no register
// change, no flag, no interrupt). 1 done; 0 for an unaligned address or
// length, null data with a length, or a range leaving guest RAM.
int dma_host_cdrom_write(uint32_t address, const uint8_t* data, uint32_t length, int32_t lba);

// ---- State image (save states, rewind, render-pass checkpoints) ----
#define DMA_SNAPSHOT_BYTES 253u
uint32_t dma_snapshot_bytes(void);
// Writes the image into 253 bytes; a null buffer writes nothing.
void dma_snapshot_write(uint8_t* buffer);
// 1 when dma_snapshot_read would accept the image.
int dma_snapshot_validate(const uint8_t* buffer, uint32_t length);
// 1 restored; 0 refused (wrong length, null buffer, impossible walker
// state), in which case nothing changes.
int dma_snapshot_read(const uint8_t* buffer, uint32_t length);

// ---- Diagnostics (debug server) ----
typedef struct DmaDebugChannel {
  uint32_t madr, bcr, chcr;
  uint32_t active, remaining_words, cycles_accum;
} DmaDebugChannel;
typedef struct DmaDebugState {
  uint32_t dpcr;
  uint32_t dicr;  // as read
  DmaDebugChannel ch[7];
} DmaDebugState;

#define DMA_TRACE_ENTRIES 16384u
typedef struct DmaTraceEntry {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR write
  uint32_t ch;    // 0xFFFFFFFF for a DICR write
  uint32_t words;
  uint32_t address, value, mask;
  uint32_t madr, bcr, chcr;
  uint32_t dpcr;
  uint32_t dicr_before, dicr_after;
  uint32_t i_stat_before, i_stat_after;
  uint32_t func, pc;
} DmaTraceEntry;

#define CDROM_DMA_HISTORY_ENTRIES 8192u
typedef struct CdromDmaHistoryEntry {
  uint64_t seq;
  uint32_t frame_start, frame_end;
  uint32_t start_addr, final_addr;
  uint32_t requested_words, moved_words;
  uint32_t bcr, chcr, dpcr;
  uint32_t dicr_start, dicr_end;
  uint32_t i_stat_start, i_stat_end;
  uint32_t func, pc;
  int32_t lba, sector_size;
  int32_t sector_read_pos_start, sector_read_pos_end;
  uint8_t mode;
  uint8_t sector_available_start, sector_available_end;
  uint8_t completed;
  uint8_t first_count, last_count;
  uint32_t first_words[16];
  uint32_t last_words[16];  // oldest first
} CdromDmaHistoryEntry;

typedef struct GpuOtCancelRecord {
  uint32_t pc, chcr, nodes, words, cycles, polls;
} GpuOtCancelRecord;
typedef struct GpuOtStats {
  uint64_t starts, starts_dropped, completes, cancels;
  uint32_t nodes_last, nodes_max, words_last, words_max;
  uint64_t cycles_last, cycles_max;
  uint8_t active;
  uint64_t reads_total, reads_in_walk;
  uint32_t initiator_pc;
  uint32_t cancel_ring_count;
  GpuOtCancelRecord cancel_ring[8];
} GpuOtStats;

typedef struct GpuHoldStats {
  uint64_t count, held_cycles, host_us, words, steps, exc_count, exc_held_cycles, exc_host_us;
} GpuHoldStats;
#define GPU_HOLD_RING_ENTRIES 4096u
typedef struct GpuHoldRecord {
  uint64_t seq, cycle;
  uint32_t held_cycles, words, steps, host_us, frame, kick_pc, madr;
  uint8_t in_exc, still_active;
} GpuHoldRecord;

typedef struct GpuNativeStats {
  uint64_t native_lists, native_nodes, native_words, native_direct_words, native_observed_words,
      native_service_requests, native_fallbacks;
} GpuNativeStats;

DmaDebugState* dma_debug_get_state(DmaDebugState* out);  // null gives null
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);  // ring may be null
void dma_debug_clear_trace(void);
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring);
void dma_debug_clear_cdrom_history(void);
uint32_t cd_dma_log_get_total(void);
// Fills the three when the entry still exists, else sets *lba to -1 only.
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* dest, uint32_t* size);
void dma_debug_get_gpu_ot_stats(GpuOtStats* out);
void dma_debug_get_gpu_hold(GpuHoldStats* out, const GpuHoldRecord** ring);
void dma_debug_get_gpu_native(GpuNativeStats* out);
void dma_debug_host_draw(uint64_t* nodes, uint64_t* words);

// Host draw ranges of the mod GPU-DMA arena: list nodes wholly inside one
// whose payload is only host-safe draw commands cost no guest time. Slot 0
// or 1; size 0 clears the slot. 1 done, 0 refused.
int psx_mod_set_host_gpu_draw_range(uint32_t slot, uint32_t address, uint32_t size);
#ifdef __cplusplus
}
#endif
