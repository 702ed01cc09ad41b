// Data shards: memoised calls of pure-enough guest functions.
//
// A shard records one call: the guest bytes the function read (with the
// values it saw), the bytes it wrote (their final values), a0-a3 at entry,
// the caller-saved registers it returned and the cycles it took. A later
// call of the same function with the same arguments, whose recorded reads
// still match memory, is replayed: the writes are applied, the registers
// set, the cycles charged and the body skipped. Shards live in memory and
// as ".dss" files in the overlay cache.
//
// Generated code reaches the two hooks at the entry and the return of the
// functions game.toml's [data_shards] lists; the bus reports accesses while
// a capture is armed (core/ls_shadow.h declares the bus's notes). Anything
// beyond memory and arguments poisons a capture: a device-register access,
// a DMA write, a guest thread switch, re-entry of the function or more
// than 4 MiB of bytes touched. Emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bounds of what a shard file may declare (also what a capture may hold).
#define PSX_DS_MAX_BYTES 0x400000u   // read bytes, and written bytes, per shard
#define PSX_DS_MAX_RANGES 0x10000u   // read ranges, and write ranges, per shard

// The shard folder "<cache_root>/<game_id>/datashards" (created, private).
// Ignored for a null argument or a game id that is not a plain name.
void ds_init(const char* cache_root, const char* game_id);
void ds_set_enabled(int on);
int ds_enabled(void);
// 1 when a stored shard was replayed (pending PC = ra; the body must not
// run), else 0.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);
void ds_note_mmio(void);
void ds_note_thread_switch(void);
// Scans the shard files of a key once.
void ds_load_key(uint32_t key);
// 1 when bytes are a shard file of key that follows every rule of the
// format (the rules the loader applies to each file it reads).
int ds_file_check(const void* bytes, size_t size, uint32_t key);
// JSON members without braces; the formatted length.
int ds_stats_json(char* buf, int size);

typedef struct PsxDataShardStats {
  uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed,
      cyc_credited;
  uint32_t last_key, last_poison_key, shards;
  uint32_t poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
  uint32_t files_refused;  // shard files that broke a rule of the format
  uint32_t dropped;        // captures not kept: the in-memory budget was spent
} PsxDataShardStats;
void ds_get_stats(PsxDataShardStats* out);
// The shard folder ("" before ds_init).
const char* ds_folder(void);

#ifdef __cplusplus
}
#endif
