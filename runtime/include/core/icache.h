// Instruction-cache model: a 4 KB direct-mapped cache with one tag per
// instruction word (1024 tags). A miss fills the line from the missed word
// to its end and stalls for the fill.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ICACHE_WORDS 1024u

// One tag per word, index (pc >> 2) & 0x3FF. A valid tag holds the word's
// full guest address; an invalid one has bit 1 set.
extern uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
// 1 on, 0 off, negative = not decided yet.
extern int32_t g_psx_icache_active;

// "PSX_ICACHE" absent: on; present: on unless its first character is '0'.
int psx_icache_enabled(void);
void psx_icache_reset(void);
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);
// A store made while the cache is isolated (SR bit 16).
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

// Run a span twice from the same cache state: record, replay, end/abort.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

#ifdef __cplusplus
}
#endif
