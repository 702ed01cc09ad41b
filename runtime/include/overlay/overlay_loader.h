// The overlay loader: the cache of native shards compiled from code the game
// loads at run time, the index of the functions they hold, loading a shard
// only after its bytes, its ABI and its manifest were checked, and running
// a shard function while live RAM still holds the bytes it was compiled
// from. Everything runs on the emulation thread, except the preparation of a
// freshly published shard (overlay_loader_prepare_published).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "overlay/overlay_manifest.h"
#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_OVERLAY_ABI 0x27u
#define PSX_OVERLAY_CODEGEN_VERSION 18
#define PSX_OVERLAY_CACHE_CAP 4096
#define PSX_OVERLAY_CAND_CAP 32768
#define PSX_OVERLAY_LOADED_CAP 4096
// The export whose name carries the shard's ABI word, read from the ELF file
// before anything of the shard is loaded.
#define PSX_OVERLAY_ABI_TAG_PREFIX "overlay_abi_tag_"

// The folder of one tier: root/game/tier/linux-x64/cg18_<hash>_gc<config>_f0.
// 1 written, 0 too long.
int overlay_cache_tier_dir(const char* root, const char* game_id, const char* tier, uint32_t config_hash, char* out,
                           size_t size);
// Creates a folder and its missing parents with mode 0700; an existing
// folder must belong to this user, and loses group and other access. 1 ok.
int overlay_cache_make_private_dir(const char* path);

// Start, once: scans the cache and makes the loader active.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
// Forgets everything (tests and the end of a game session): inactive, no
// shards registered. Loaded objects stay mapped.
void overlay_loader_reset(void);
int overlay_loader_active(void);
// Image warm-up: the shards of the boot executable's area (region
// 0x00010000, one to eight functions) are checked and loaded into memory on
// a background thread once 5 s of the loader's clock have passed since it
// started (never when PSX_OVERLAY_IMAGE_WARM starts with "0").
// pending counts the images still to be made, loaded those made.
void overlay_loader_image_warm_counts(uint32_t* pending, uint32_t* loaded);
// Waits for the warm-up thread to end (it ends once its list is done).
void overlay_loader_image_warm_join(void);
// The loader's monotonic clock in milliseconds (null: the host's).
void overlay_loader_set_clock_ms(uint64_t (*now_ms)(void));
void overlay_loader_rescan(void);
const char* overlay_loader_last_msg(void);

// 1 a native function ran (next PC in cpu->pc), 0 the caller runs the target.
int overlay_loader_dispatch(CPUState* cpu, uint32_t target);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
// Whether overlay_loader_call_native would offer target to a native function
// (a loaded function has its entry there); asks and changes nothing else.
int overlay_loader_call_known(uint32_t target);
int overlay_loader_is_candidate(uint32_t addr);
// A shard's direct call to target (native view): 2 the dispatcher would run
// the shard named by owner (its overlay_flush_cycles export) there, and does
// until g_psx_native_epoch changes; 0 the call goes through the dispatcher.
int overlay_native_call_ok(uint32_t target, const void* owner);
// Native dispatches so far; shards' direct calls among their own functions
// count here too.
extern uint64_t g_overlay_native_dispatches;
void overlay_loader_active_write_check(uint32_t addr, uint32_t size);
void overlay_loader_note_code_write(void);
void overlay_loader_clear_lazy_miss(void);
void overlay_loader_resync_validation_after_restore(void);

// Publication: prepared on the compiler's publish thread, committed on the
// emulation thread.
typedef struct PreparedShard PreparedShard;
PreparedShard* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(PreparedShard* prepared);
void overlay_loader_discard_prepared(PreparedShard* prepared);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc);
void overlay_loader_check_cache(uint32_t address, uint32_t length, const uint8_t* bytes);

// Controls.
int overlay_loader_session_interpreted_sealed(void);
int overlay_loader_session_can_seal_interpreted(void);
int overlay_loader_session_set_interpreted(int on);
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
uint32_t overlay_loader_native_block_add(uint32_t addr);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* out, int max);
uint64_t overlay_loader_native_block_hits(void);
uint32_t overlay_loader_native_inprogress(void);
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress);
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress);
// The shadow comparison: a selected candidate's call is run by the
// interpreter (its result stands) and replayed natively against the
// recorded memory trace; a candidate whose end state differs is never run
// natively again. diff_addr 0: every candidate.
int overlay_loader_set_diff_mode(int on);
void overlay_loader_set_diff_addr(uint32_t addr);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_addr);
// With PSX_RUNTIME_PERF_DIAG set when the loader started: the entry native
// calls went to most since the last take and their number, after which
// every count starts again from 0; 0 and 0 when none (or the switch is off).
void overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count);
size_t overlay_loader_dump_shadow(char* buf, size_t size);
// The first divergence's registers: those that differ, then HI and LO.
size_t overlay_loader_dump_shadow_detail(char* buf, size_t size);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_segment_alias_interp(void);  // calls through another segment that ran interpreted
uint64_t overlay_loader_segment_native(void);        // and that ran natively

// Diagnostics.
void overlay_loader_get_miss_reasons(uint64_t row0[10], uint64_t row1[10]);
void overlay_loader_get_counters(uint32_t* loaded, uint32_t* invalidations, uint32_t* no_manifest,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* selfmod_pc, uint32_t* selfmod_addr, uint32_t* selfmod_size,
                                 uint32_t* revalidations);
// Loader status for the debug server: active, valid candidates, the regions
// a load was tried for (up to max, *copied of them), the last CRC worked
// out and whether a region load last found a shard. Null asks for nothing.
void overlay_loader_get_status(int* active, int* valid, int* checked, char* root, size_t root_size, char* game,
                               size_t game_size, uint32_t* regions, int max_regions, int* copied, uint32_t* last_crc,
                               int* last_file_found);
void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, uint32_t* loaded,
                                     uint32_t* last_crc, uint32_t* rehashes, uint32_t* rehash_miss);
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
int overlay_loader_registered_count(void);
int overlay_loader_candidate_count(void);
int overlay_loader_cache_count(void);
int overlay_loader_lazy_manifest_count(void);
uint64_t overlay_loader_gen_fastpath(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_candidate_overflow(void);
// State of candidate i: 0 valid, 1 stale, 2 blacklisted; -1 no such one.
int overlay_loader_candidate_state(int i);
uint32_t psx_overlay_resident_crc_at(uint32_t addr, uint32_t* out);
size_t overlay_loader_dump_candidates(char* buf, size_t size);
// The candidates whose entry is addr (physical), and the lazy records of
// the cache index whose entry is addr with the region start a region load
// would compute for it.
size_t overlay_loader_dump_candidates_at(uint32_t addr, char* buf, size_t size);
size_t overlay_loader_dump_lazy_at(uint32_t addr, char* buf, size_t size);
size_t overlay_loader_dump_native_ring(char* buf, size_t size);

// The interrupt policy of checks made from shard code (service slots 1, 2).
int overlay_loader_set_irq_suppress(int flag, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int* flag, uint32_t* ratelimit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
void overlay_loader_set_irq_budget(uint32_t cycles);
void overlay_loader_set_irq_cdrom(int suppress_only, int defer);
int overlay_loader_call_unit_depth(void);
int overlay_unit_defer_enabled(void);
// The candidate on top of the active stack has a range holding pc.
int overlay_loader_top_range_holds(uint32_t pc);
int psx_overlay_shadow_diff_active(void);
// Escapes that abandon native frames: into the exception entry armed at
// this jump-buffer epoch, and into the scheduler loop (all of them).
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// Where the guest scheduler would switch threads or take an exception's
// switch: 1 (and the call bail raised) while a shadow comparison replays its
// candidate natively, which then ends its run instead; 0 otherwise.
int overlay_loader_shadow_native_thread_switch_bail(void);

#ifdef __cplusplus
}
#endif
