// What the debug server asks of the native overlay machinery: the shard
// loader's switches and reports, overlay capture and the background
// compiler. The overlay floor stands beside the debug floor, so start-up,
// which sees both, installs this table; an empty slot (or no table) means
// the service is not part of this build, and the command answers with its
// zeros, its empty form or its error text.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// The call-site probe's record.
typedef struct DebugCpsProbe {
  uint32_t probe_pc;
  uint64_t count;
  uint32_t chosen_addr;
  int32_t ci, chosen_nranges, cands_in_range, crc_matched, outcome;
} DebugCpsProbe;

// One record of the BIOS high-level hook's call ring: route 0 passed on to
// the BIOS, 1 handled, 2 shell skipped; exc 1 while the guest ran its
// exception handler.
typedef struct DebugHleRecord {
  uint64_t seq, cycle, cycle_last;
  uint32_t vec, fn, a0, a1, a2, a3, ra, v0, repeat, tcb;
  uint8_t route, exc;
} DebugHleRecord;

typedef struct DebugOverlayHooks {
  // ---- Switches ----
  int (*set_native_exec)(int on);
  uint32_t (*native_block_add)(uint32_t addr);
  void (*native_block_clear)(void);
  int (*native_block_list)(uint32_t* out, int max);
  uint64_t (*native_block_hits)(void);
  int (*set_diff_mode)(int on);
  int (*set_irq_suppress)(int flag, uint32_t ratelimit);
  void (*get_irq_suppress)(int* flag, uint32_t* ratelimit, uint64_t* suppressed);
  void (*cps_probe_set)(uint32_t addr);
  void (*cps_probe_get)(DebugCpsProbe* out);
  void (*rescan)(void);
  // Asks the active code provider for a compile: its request's result, and
  // the provider's name into *backend (may stay null).
  int (*autocompile_run)(const char** backend);

  // ---- The loader's state ----
  void (*get_status)(int* active, int* valid, int* checked, char* root, size_t root_size, char* game,
                     size_t game_size, uint32_t* regions, int max_regions, int* copied, uint32_t* last_crc,
                     int* last_file_found);
  const char* (*last_msg)(void);
  void (*get_counters)(uint32_t* loaded, uint32_t* invalidations, uint32_t* no_manifest, uint64_t* disp_native,
                       uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* selfmod_pc, uint32_t* selfmod_addr,
                       uint32_t* selfmod_size, uint32_t* revalidations);
  void (*get_reload_debug)(int* valid, uint32_t* selfmod, int* candidates, uint32_t* loaded, uint32_t* last_crc,
                           uint32_t* rehashes, uint32_t* rehash_miss);
  int (*registered_count)(void);
  int (*lazy_manifest_count)(void);
  uint64_t (*gen_fastpath)(void);
  uint64_t (*pair_aliases)(void);
  uint64_t (*candidate_overflow)(void);
  void (*get_ci_skip_diag)(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                           uint64_t* enter);
  int (*call_unit_depth)(void);
  // The loader's misses by reason: above the kernel and in the kernel.
  void (*miss_reasons)(uint64_t above_kernel[10], uint64_t kernel[10]);
  uint32_t (*native_inprogress)(void);
  int (*load_frozen)(void);

  // ---- The loader's dumps (JSON text into buf; the length written) ----
  size_t (*dump_candidates)(char* buf, size_t size);
  size_t (*dump_candidates_at)(uint32_t pc, char* buf, size_t size);
  size_t (*dump_lazy_at)(uint32_t pc, char* buf, size_t size);
  size_t (*dump_native_ring)(char* buf, size_t size);
  size_t (*dump_shadow)(char* buf, size_t size);
  size_t (*dump_shadow_detail)(char* buf, size_t size);
  // Writes the native-call fingerprint log into an open stream: the
  // entries written, or -1 when writing failed.
  int (*write_fp_log)(FILE* stream);

  // ---- Capture and the background compiler ----
  void (*capture_write_json)(void);
  int (*capture_count)(void);
  void (*autocapture_status)(uint32_t* enabled, uint32_t* triggers, uint64_t* last_delta);
  void (*autocapture_futility)(uint32_t* backoff, uint32_t* futile);
  void (*autocapture_gates)(int* capture_active, int* write_state, int* write_job_pending,
                            uint32_t* write_job_attempts, int* provider_pending, uint32_t* provider_attempts);
  uint64_t (*autocapture_last_insns_delta)(void);
  const char* (*autocapture_gate_name)(void);
  uint64_t (*autocapture_ms_since_sample)(void);
  int (*autocompile_status_json)(char* buf, size_t size);
  int (*autocompile_report_json)(char* buf, size_t size);

  // ---- The BIOS high-level hook ----
  // Records ever written to its call ring, and record n copied out: 1, or 0
  // when it is not (or no longer) held.
  uint64_t (*hle_ring_seq)(void);
  int (*hle_ring_get)(uint64_t n, DebugHleRecord* out);
  const char* (*hle_backend_name)(void);
  int (*hle_boot_skip_enabled)(void);
  int (*hle_boot_turbo_active)(void);
} DebugOverlayHooks;

// Installs the table (null: none). The table must outlive its use.
void debug_server_set_overlay_hooks(const DebugOverlayHooks* hooks);
const DebugOverlayHooks* debug_overlay(void);

#ifdef __cplusplus
}
#endif
