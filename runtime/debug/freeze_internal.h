// What the freeze watchdog (freeze_heartbeat.cpp) and the dump writer
// (freeze_dump.cpp) share: the heartbeat ring, the gathered values of one
// heartbeat and the bookkeeping both print.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "debug/freeze_dump_policy.h"
#include "platform/stack_sample.h"

struct HbSample {
  uint64_t frame, cyc, exc_re, dirty_insns;
  uint64_t slot_insns;  // of dirty_insns, those of the BIOS's own kernel slots (no progress)
  uint32_t cur_fn, store_pc, i_stat;
  uint16_t sio_stat, sio_ctrl;
  uint8_t in_exc, mc_max;
  int64_t wall;
  uint64_t tcp_ms;
  uint16_t t1_count;
  uint64_t t1_irq_fired, gcp_total;
  uint64_t gpu_words;  // GP0 words the guest has sent so far
  uint64_t mono_ms;    // the watchdog's clock
  uint64_t host_ms;    // the emulation thread's time in the host's frame so far
};

// The values of one heartbeat (or of the fatal dump), gathered in one go.
struct HbValues {
  long long epoch;
  uint64_t frame_count, cycle_count;
  uint32_t current_func, last_store_pc;
  uint64_t total_checks;
  uint32_t dispatch_count, in_exception, cooldown;
  uint64_t exception_entries, exception_reentry_blocks;
  int sio_irq_pending;
  int32_t sio_irq_countdown;
  uint16_t sio_stat, sio_ctrl;
  int sio_card_active;
  uint32_t i_stat, i_mask, mc_max_state, tx_writes;
};

constexpr uint32_t kHbRing = 64;

extern char g_hb_backend[32];
extern HbSample g_hb_ring[kHbRing];
extern uint32_t g_hb_ring_head, g_hb_ring_count;
extern uint32_t g_hb_last_wedge_kind;
extern PlatThreadRef g_hb_main_thread;
extern FreezeDumpPolicy g_hb_dump_policy;

// Interpreted instructions so far that ran inside the BIOS's rewritable
// kernel slots while each held what the BIOS put there (at most the slot's
// own path per run); the watchdog's progress leaves them out
// (freeze_kernel_slots.cpp). Called by the watchdog only.
uint64_t hb_kernel_slot_insns();
void hb_kernel_slot_reset();

// Gathers the values of a heartbeat now.
void hb_gather(HbValues* v);
// One ring row in the heartbeat's format (no separator, no newline).
int hb_format_sample(char* buf, size_t size, const HbSample& s);
// 1 while the watchdog thread runs.
int hb_started();
// The epoch clock (injectable).
long long hb_epoch_now();

// Writes a freeze dump of kind g_hb_last_wedge_kind: 1 when whole.
int freeze_dump_write(const HbValues* v);
// Forgets the fatal dump's latch and the dump sequence (tests).
void freeze_dump_reset_latches();
// One native stack sample of the emulation thread as a JSON array.
void freeze_dump_main_stack_json(FILE* f);
