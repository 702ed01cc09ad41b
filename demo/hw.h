/* The console's registers as the demo drives them (uncached segment), and
   the geometry engine's instructions. */
#pragma once
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

/* Interrupt controller: a store acknowledges the lines written as 0. */
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define IRQ_CDROM (1u << 2)

/* DMA channel n: address, block control, channel control. */
#define D_MADR(n) REG32(0xBF801080u + 0x10u * (n))
#define D_BCR(n) REG32(0xBF801084u + 0x10u * (n))
#define D_CHCR(n) REG32(0xBF801088u + 0x10u * (n))
#define DPCR REG32(0xBF8010F0u)
#define DMA_MDEC_IN 0
#define DMA_MDEC_OUT 1
#define DMA_GPU 2
#define DMA_CDROM 3
#define DMA_SPU 4
#define DMA_OTC 6
#define CHCR_FROM_RAM 0x00000001u
#define CHCR_STEP_BACK 0x00000002u
#define CHCR_BLOCK 0x00000200u
#define CHCR_LIST 0x00000400u
#define CHCR_BUSY 0x01000000u
#define CHCR_TRIGGER 0x10000000u

/* GPU. */
#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define GPUSTAT REG32(0xBF801814u)
#define GPUSTAT_READY_CMD (1u << 26)
#define GPUSTAT_READY_DMA (1u << 28)

/* CD-ROM controller: index register, then three banked registers. */
#define CD_INDEX REG8(0xBF801800u)
#define CD_REG1 REG8(0xBF801801u)
#define CD_REG2 REG8(0xBF801802u)
#define CD_REG3 REG8(0xBF801803u)

/* MDEC. */
#define MDEC_DATA REG32(0xBF801820u)
#define MDEC_CTRL REG32(0xBF801824u)

/* SPU. */
#define SPU_VOICE(v, r) REG16(0xBF801C00u + 16u * (v) + (r))
#define SPU_MAIN_VOL_L REG16(0xBF801D80u)
#define SPU_MAIN_VOL_R REG16(0xBF801D82u)
#define SPU_REV_VOL_L REG16(0xBF801D84u)
#define SPU_REV_VOL_R REG16(0xBF801D86u)
#define SPU_KON_LO REG16(0xBF801D88u)
#define SPU_KON_HI REG16(0xBF801D8Au)
#define SPU_KOFF_LO REG16(0xBF801D8Cu)
#define SPU_KOFF_HI REG16(0xBF801D8Eu)
#define SPU_NON_LO REG16(0xBF801D94u)
#define SPU_EON_LO REG16(0xBF801D98u)
#define SPU_EON_HI REG16(0xBF801D9Au)
#define SPU_MBASE REG16(0xBF801DA2u)
#define SPU_XFER_ADDR REG16(0xBF801DA6u)
#define SPU_CNT REG16(0xBF801DAAu)
#define SPU_XFER_CTRL REG16(0xBF801DACu)
#define SPU_STAT REG16(0xBF801DAEu)
#define SPU_CD_VOL_L REG16(0xBF801DB0u)
#define SPU_CD_VOL_R REG16(0xBF801DB2u)
#define SPU_REVERB(i) REG16(0xBF801DC0u + 2u * (i))

/* Geometry engine: moves take two instructions before a command sees
   them, MFC2/CFC2 have a load delay. Commands are COP2 words. */
#define GTE_RTPT ".word 0x4A280030"
#define GTE_NCLIP ".word 0x4B400006"
#define GTE_AVSZ3 ".word 0x4B58002D"
#define GTE_NCCT ".word 0x4B18043F"
#define GTE_CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))
#define GTE_CMD(c) __asm__ volatile("nop\n\tnop\n\t" c "\n\tnop\n\tnop" : : : "memory")

static inline void dma_enable(int ch) { DPCR = DPCR | (8u << (4 * ch)); }

static inline void dma_wait(int ch) {
  while (D_CHCR(ch) & CHCR_BUSY) {
  }
}

static inline uint32_t phys24(const void* p) { return (uint32_t)p & 0x00FFFFFFu; }
