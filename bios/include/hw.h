/* Device registers of the console, through the uncached segment. */
#pragma once
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

/* Memory control and the RAM size register. */
#define MEM_CTRL(n) REG32(0xBF801000u + 4u * (n))
#define RAM_SIZE REG32(0xBF801060u)

/* Interrupt controller: a store to I_STAT acknowledges the lines written as 0. */
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define IRQ_VBLANK (1u << 0)
#define IRQ_GPU (1u << 1)
#define IRQ_CDROM (1u << 2)
#define IRQ_DMA (1u << 3)
#define IRQ_TIMER(n) (1u << (4 + (n)))
#define IRQ_SIO0 (1u << 7)
#define IRQ_SIO1 (1u << 8)
#define IRQ_SPU (1u << 9)

/* DMA channels: address, block control, channel control of channel n. */
#define D_MADR(n) REG32(0xBF801080u + 0x10u * (n))
#define D_BCR(n) REG32(0xBF801084u + 0x10u * (n))
#define D_CHCR(n) REG32(0xBF801088u + 0x10u * (n))
#define DPCR REG32(0xBF8010F0u)
#define DICR REG32(0xBF8010F4u)
#define DMA_GPU 2
#define DMA_CDROM 3
#define CHCR_BUSY 0x01000000u

/* Root counters 0-2: count, mode and target. */
#define T_COUNT(n) REG16(0xBF801100u + 0x10u * (n))
#define T_MODE(n) REG16(0xBF801104u + 0x10u * (n))
#define T_TARGET(n) REG16(0xBF801108u + 0x10u * (n))

/* CD-ROM controller: index (bits 0-1) on write, status on read, then the
   three registers whose meaning depends on the index. */
#define CD_STAT REG8(0xBF801800u)
#define CD_REG1 REG8(0xBF801801u)
#define CD_REG2 REG8(0xBF801802u)
#define CD_REG3 REG8(0xBF801803u)

/* GPU command and status ports. */
#define GPU_GP0 REG32(0xBF801810u)
#define GPU_GP1 REG32(0xBF801814u)
#define GPU_STAT REG32(0xBF801814u)
#define GPU_READ REG32(0xBF801810u)
#define GPUSTAT_CMD_READY (1u << 26)
#define GPUSTAT_DMA_READY (1u << 28)

/* Serial port 0: pads and memory cards. */
#define JOY_DATA REG8(0xBF801040u)
#define JOY_STAT REG16(0xBF801044u)
#define JOY_MODE REG16(0xBF801048u)
#define JOY_CTRL REG16(0xBF80104Au)
#define JOY_BAUD REG16(0xBF80104Eu)
#define JOY_STAT_TX_READY (1u << 0)
#define JOY_STAT_RX (1u << 1)
#define JOY_CTRL_SELECT 0x1003u /* tx enable, select, acknowledge interrupt enable */
#define JOY_CTRL_ACK 0x0010u
#define JOY_CTRL_PORT2 0x2000u

/* Expansion 2 serial transmit register: the console's debug TTY. */
#define TTY_TX REG8(0xBF802023u)

/* SPU main volume and control (silenced at reset). */
#define SPU_MAIN_VOL_L REG16(0xBF801D80u)
#define SPU_MAIN_VOL_R REG16(0xBF801D82u)
#define SPU_CTRL REG16(0xBF801DAAu)
