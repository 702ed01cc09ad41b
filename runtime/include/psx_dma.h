// DMA controller (0x1F801080-0x1F8010FF), interrupt line 3.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// g_dma_cur_ch when no channel is moving words.
#define kDmaNoChannel 0xFFFFFFFFu

// Who is writing guest RAM right now (read by the memory bus and traces).
extern int32_t g_dma_exec_depth;     // transfers being executed (also in psx_cpu.h)
extern uint32_t g_dma_initiator_pc;  // PC that started the current transfer, 0 = none
extern uint32_t g_dma_cur_ch;        // channel moving words, kDmaNoChannel when none
extern uint32_t g_dma_cur_madr;      // guest address of the word being moved
extern uint32_t g_dma_cur_bcr;       // BCR of that channel

// Reset: all channels idle, DPCR 0x07654321, DICR 0.
void dma_init(void);
void dma_reset(void);  // same as dma_init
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
#ifdef __cplusplus
}
#endif
