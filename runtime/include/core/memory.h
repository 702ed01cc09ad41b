// Guest memory map and bus: main RAM (2 MB seen of 8 MB, mirrored), the
// 1 KB scratchpad, the 512 KB BIOS ROM, the two mod arenas, the device
// registers and the cache-control register at 0xFFFE0130.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_BYTES 0x800000u
#define PSX_SCRATCHPAD_BYTES 0x400u
#define PSX_BIOS_BYTES 0x80000u

extern uint8_t* g_psx_scratchpad;
extern uint32_t g_psx_ram_size;
extern uint32_t* g_psx_memory_sr_ptr;
extern int32_t g_host_store_depth;
extern uint64_t g_guest_store_count;
extern int g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t psx_hr_runtime_fast_loads[6];
// Who is writing guest RAM right now: the DMA controller sets these while a
// channel moves words (read by the bus and the traces).
#define kDmaNoChannel 0xFFFFFFFFu        // g_dma_cur_ch when no channel is moving words
extern int32_t g_dma_exec_depth;     // transfers being executed (also in psx_cpu.h)
extern uint32_t g_dma_initiator_pc;  // PC that started the current transfer, 0 = none
extern uint32_t g_dma_cur_ch;        // channel moving words, kDmaNoChannel when none
extern uint32_t g_dma_cur_madr;      // guest address of the word being moved
extern uint32_t g_dma_cur_bcr;       // BCR of that channel

// The CPU record the bus works for (registered by the session's CPU set-up;
// the GP0 source keying reads its a0). Null before.
void memory_set_cpu_ptr(CPUState* cpu);
CPUState* memory_get_cpu_ptr(void);

// Native overlay code's batched-cycle flush, called before every guest store
// while set.
extern void (*g_overlay_flush_pending_cycles)(void);

// Guest reads and stores (psx_read_* and psx_write_* are in psx_cpu.h).
uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);
// Host stores: the guest store with g_host_store_depth raised.
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);
// A bus master's run of n word stores of words[0], words[1], ... at the RAM
// offsets off, off + step, ... (step 4 or -4, the run inside RAM without
// wrapping), as psx_write_word would make them one by one: 1 when made as
// one run; 0 when some word needs the single store's path, and nothing was
// stored (the caller stores the words one by one).
int psx_write_word_run(uint32_t off, int32_t step, const uint32_t* words, uint32_t n);
// Off: every run is refused (for tests comparing runs with single stores).
void memory_set_word_runs(int on);
int psx_peek_word(uint32_t address, uint32_t* out);
uint32_t psx_peek_word_untraced(uint32_t address);

uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
const uint8_t* memory_get_bios_ptr(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);
uint32_t memory_get_cache_ctrl(void);
void memory_clear_low_boot_scratch(void);
// 1 when the RAM word at pc's RAM offset still equals the ROM word it was
// copied from: the BIOS shell (ROM 0x18000 -> RAM 0x30000) or the kernel
// (ROM 0x10000 -> RAM 0x500).
int memory_shell_code_intact_at(uint32_t pc);
int memory_kernel_code_intact_at(uint32_t pc);

// Boot initialisation. Returns 1 on success; 0 when the BIOS image cannot
// be read or is shorter than 512 KB, with the reason in memory_init_error()
// for start-up to refuse with. Guest memory is cleared either way.
int memory_init(const char* bios_path);
const char* memory_init_error(void);

void psx_memory_get_width_stats(void* out);   // 36 u64
void psx_direct_memory_get_stats(void* out);  // 12 u64

// The constant record through which native overlay code runs the inline
// memory fast paths.
typedef struct PsxDirectMemoryView {
  uint32_t size;     // 216
  uint32_t version;  // 1
  uint64_t reserved;
  const void* ram;                     // g_psx_ram (uint8_t*)
  const void* scratchpad;              // g_psx_scratchpad
  const void* ram_mask;                // &g_psx_ram_mask
  const void* text_write_lo;           // &g_psx_text_write_lo
  const void* text_write_hi;           // &g_psx_text_write_hi
  const void* sr_ptr;                  // &g_psx_memory_sr_ptr
  const void* parity_trace_armed;      // &g_parity_trace_armed
  const void* card_data_write_armed;   // &g_card_data_write_armed
  const void* host_store_depth;        // &g_host_store_depth
  const void* dma_exec_depth;          // &g_dma_exec_depth
  const void* render_pass_active;      // &g_psx_render_pass_active
  const void* ls_mode;                 // &g_ls_mode
  const void* ls_replay_active;        // &g_ls_replay_active
  const void* ds_recording;            // &g_ds_recording
  const void* ram_read_watch_active;   // &g_ram_read_watch_active
  const void* guest_store_count;       // &g_guest_store_count
  const void* track_last_store;        // &g_psx_track_last_store
  const void* last_store_addr;         // &g_guest_last_store_addr
  const void* last_store_val;          // &g_guest_last_store_val
  const void* direct_memory_stats;     // g_psx_direct_memory_stats
  const void* overlay_watch_bitmap;    // g_psx_overlay_watch_bitmap
  const void* exec_page_bitmap;        // g_dirty_ram_exec_page_bitmap
  const void* overlay_flush_pending;   // &g_overlay_flush_pending_cycles
  const void* memory_width_stats;      // g_psx_memory_width_stats
  void (*trace_write_check)(uint32_t, uint32_t, uint32_t, int);  // debug_server_trace_write_check
} PsxDirectMemoryView;
const PsxDirectMemoryView* psx_direct_memory_host_view(void);

// ---- Device register routing (physical addresses 0x1F801000-0x1F803FFF) ----
extern uint64_t g_mmio_access_count;
extern int32_t g_shadow_mmio_watch;
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

// The machine's device ports behind the register window, installed by the
// system at power-on. An empty slot (or no table) is a device not present:
// its reads answer 0 and its stores are dropped, both counted as open bus.
// The bus splits the access widths; each port sees its own register widths.
typedef struct PsxBusPorts {
  uint32_t (*sio_read)(uint32_t address);
  void (*sio_write)(uint32_t address, uint32_t value);
  void (*sio_tick)(int reason);  // before every I_STAT read
  void (*sio_imask_changed)(uint32_t old_mask, uint32_t new_mask);
  uint32_t (*dma_read)(uint32_t address);
  void (*dma_write)(uint32_t address, uint32_t value);
  void (*dma_write_masked)(uint32_t address, uint32_t value, uint32_t lane_mask);
  uint32_t (*timers_read)(uint32_t address);
  void (*timers_write)(uint32_t address, uint32_t value);
  uint32_t (*cdrom_read)(uint32_t address);
  void (*cdrom_write)(uint32_t address, uint32_t value);
  uint32_t (*gpu_read_gpuread)(void);
  uint32_t (*gpu_read_gpustat)(void);
  void (*gpu_set_gp0_source)(uint32_t source);
  void (*gpu_write_gp0)(uint32_t word);
  void (*gpu_write_gp1)(uint32_t word);
  uint32_t (*mdec_read)(uint32_t address);
  void (*mdec_write)(uint32_t address, uint32_t value);
  uint32_t (*spu_read)(uint32_t address);
  void (*spu_write)(uint32_t address, uint32_t value);
} PsxBusPorts;
void memory_set_bus_ports(const PsxBusPorts* ports);

uint32_t mmio_read32(uint32_t phys);
uint32_t mmio_read16(uint32_t phys);
uint32_t mmio_read8(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
void mmio_write16(uint32_t phys, uint32_t value);
void mmio_write8(uint32_t phys, uint32_t value);
void render_pass_mmio_write(uint32_t phys, uint32_t value, int width);
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width_bits);
void mmio_reset_for_boot(void);

typedef struct PsxMemoryControl {
  uint32_t mem_ctrl[16];
  uint32_t ram_size_reg;
  uint32_t cache_ctrl;
} PsxMemoryControl;
void memory_control_get(PsxMemoryControl* out);
void memory_control_set(const PsxMemoryControl* in);
void memory_set_cache_ctrl(uint32_t value);

typedef struct PsxImaskTraceEntry {
  uint32_t old_mask;
  uint32_t new_mask;
  uint32_t func_addr;
  uint32_t store_pc;
  uint8_t width_bits;
  uint8_t bit7_set;
  uint8_t bit7_cleared;
  uint8_t in_exception;
} PsxImaskTraceEntry;
#define PSX_IMASK_TRACE_ENTRIES 4096
const PsxImaskTraceEntry* memory_get_imask_trace(int32_t* index, int32_t* count);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);

// Watched RAM word 0x79D44: a 32-entry ring of its stores.
typedef struct PsxD44Entry {
  uint64_t seq;
  uint32_t new_value, old_value, store_pc;
  uint32_t dma_depth, dma_ch, dma_madr, dma_bcr;
  uint32_t frame;
} PsxD44Entry;
extern PsxD44Entry g_d44_ring[32];
extern uint64_t g_d44_seq;

#ifdef __cplusplus
}
#endif
