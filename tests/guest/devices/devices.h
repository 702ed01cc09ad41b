/* Device registers our device programs use, through the uncached segment. */
#pragma once
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

/* Interrupt controller: a store acknowledges the lines written as 0. */
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define IRQ_DMA (1u << 3)
#define IRQ_TIMER2 (1u << 6)
#define IRQ_SIO0 (1u << 7)

/* Root counters: count, mode and target of counter n. */
#define T_COUNT(n) REG16(0xBF801100u + 0x10u * (n))
#define T_MODE(n) REG16(0xBF801104u + 0x10u * (n))
#define T_TARGET(n) REG16(0xBF801108u + 0x10u * (n))

/* DMA: channel n's address, block control and channel control. */
#define D_MADR(n) REG32(0xBF801080u + 0x10u * (n))
#define D_BCR(n) REG32(0xBF801084u + 0x10u * (n))
#define D_CHCR(n) REG32(0xBF801088u + 0x10u * (n))
#define DPCR REG32(0xBF8010F0u)
#define DICR REG32(0xBF8010F4u)

/* Serial port 0. */
#define JOY_DATA REG8(0xBF801040u)
#define JOY_STAT REG16(0xBF801044u)
#define JOY_CTRL REG16(0xBF80104Au)
#define JOY_STAT_RX (1u << 1)
#define JOY_CTRL_SELECT 0x1003u   /* tx enable, select, acknowledge interrupt */
#define JOY_CTRL_ACK 0x0010u
#define JOY_CTRL_PORT2 0x2000u

/* A word the host runner sets before the call (0 when it sets none). */
#define GUEST_PARAM (*(volatile uint32_t*)0x80180004u)

/* Exchanges n bytes with the device on the port with select held: each
   byte waits for its answer and then for the device's acknowledge (line
   7). Stops after the first byte without one. Returns the bytes exchanged;
   acks[i] is 1 when byte i was acknowledged. */
int sio0_exchange(const uint8_t* tx, uint8_t* rx, uint8_t* acks, int n, int port);
/* Counter-0 cycles from the data write of byte i (i < 8) until line 7 was
   seen (or the wait gave up), for the last exchange. */
extern uint32_t sio0_ack_cycles[8];
