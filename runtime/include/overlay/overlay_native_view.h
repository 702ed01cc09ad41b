// The native view: what translated code of the fast form reads and calls of
// the runtime, as addresses, for native code that is not linked into the
// program (overlay shards). Slot 7 of the service table points at it. A
// shard built for it holds the guest registers and the clock in host locals
// and makes the same inline fast paths as the game's translated code; every
// runtime variable and function those paths name is reached through this
// record instead of by its symbol, so that the shard still links against
// nothing of the runtime.
//
// The three lists below name the record's fields and are the one place
// both sides take them from: the runtime fills a field with the address of
// the variable or function of the same name, and the code generator makes
// each name in shard code stand for its field. A shard exports
// "overlay_native_view_version" (a u32) with the version it was built for;
// the loader refuses a shard that names another version, and runs a shard
// that names none in the table form.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_NATIVE_VIEW_VERSION 1u
#define PSX_NATIVE_VIEW_VERSION_EXPORT "overlay_native_view_version"

typedef void (*PsxWriteCheckFn)(uint32_t address, uint32_t old_value, uint32_t new_value, int width);

// Variables: the field holds the variable's address; shard code reads and
// writes the variable through it.
#define PSX_NATIVE_VIEW_VALUES(X)      \
  X(uint64_t, psx_cycle_count)         \
  X(uint64_t, psx_next_service_cycle)  \
  X(int, psx_in_device_service)        \
  X(int, g_event_step_conservative)    \
  X(uint32_t, g_psx_cyc_batch)         \
  X(uint32_t, g_psx_cyc_batch_limit)   \
  X(uint32_t*, g_psx_cyc_local_acc)    \
  X(int, g_psx_cyc_bb_defer)           \
  X(uint32_t, g_psx_gcs_recip_q16)     \
  X(uint32_t, g_psx_gcs_frac)          \
  X(int, g_psx_native_load_timing)     \
  X(int, g_psx_precise_slice)          \
  X(uint32_t, g_psx_sp_wake)           \
  X(uint32_t, g_psx_sp_fast_left)      \
  X(volatile int, g_psx_host_request_pending) \
  X(int, g_psx_ws_sites_live)          \
  X(int, g_ls_mode)                    \
  X(int, g_ls_replay_active)           \
  X(int, g_ds_recording)               \
  X(int, g_ram_read_watch_active)      \
  X(int32_t, g_dma_exec_depth)         \
  X(uint8_t*, g_psx_ram)               \
  X(uint32_t, g_psx_ram_mask)          \
  X(uint8_t*, g_psx_scratchpad)        \
  X(uint64_t, g_guest_store_count)     \
  X(PsxWriteCheckFn, g_psx_write_check) \
  X(PsxStoreRing, g_psx_store_ring)    \
  X(uint32_t, g_debug_last_store_pc)   \
  X(uint32_t, g_psx_last_fn_entry)     \
  X(uint32_t, g_psx_native_epoch)      \
  X(int, g_psx_call_bail)              \
  X(int32_t, g_rfe_escape_pending)     \
  X(uint64_t, g_overlay_native_dispatches)

// Arrays: the field holds the address of the first element.
#define PSX_NATIVE_VIEW_ARRAYS(X)            \
  X(uint64_t, g_psx_direct_memory_stats)     \
  X(uint64_t, g_psx_memory_width_stats)      \
  X(uint64_t, psx_hr_bus_callbacks)          \
  X(uint32_t, g_dirty_ram_exec_page_bitmap)  \
  X(uint32_t, g_dirty_ram_store_note_bitmap)

// Functions: the field holds the function's address.
#define PSX_NATIVE_VIEW_FUNCTIONS(X)                                                   \
  X(PsxNativeClock, psx_native_clock, (const CPUState* cpu))                           \
  X(uint32_t, psx_native_gates, (const CPUState* cpu))                                 \
  X(void, psx_advance_cycles, (uint32_t n))                                            \
  X(void, psx_advance_cycles_slow, (uint32_t n))                                       \
  X(void, psx_devices_service_to_now, (void))                                          \
  X(uint32_t, psx_read_word, (uint32_t address))                                       \
  X(uint32_t, psx_read_half, (uint32_t address))                                       \
  X(uint32_t, psx_read_byte, (uint32_t address))                                       \
  X(void, psx_write_word, (uint32_t address, uint32_t value))                          \
  X(void, psx_write_half, (uint32_t address, uint32_t value))                          \
  X(void, psx_write_byte, (uint32_t address, uint32_t value))                          \
  X(void, dirty_ram_note_ram_store, (uint32_t off, uint32_t width, uint32_t value))    \
  X(int, fntrace_dispatch_quiet, (void))                                               \
  X(int, overlay_native_call_ok, (uint32_t target, const void* owner))                \
  X(void, overlay_safe_point, (CPUState* cpu, uint32_t resume_pc))

typedef struct PsxNativeView {
  uint32_t size;     // sizeof(PsxNativeView) of the runtime that filled it
  uint32_t version;  // PSX_NATIVE_VIEW_VERSION
#define PSX_NATIVE_VIEW_FIELD(type, name) type* name;
#define PSX_NATIVE_VIEW_FN_FIELD(ret, name, params) ret(*name) params;
  PSX_NATIVE_VIEW_VALUES(PSX_NATIVE_VIEW_FIELD)
  PSX_NATIVE_VIEW_ARRAYS(PSX_NATIVE_VIEW_FIELD)
  PSX_NATIVE_VIEW_FUNCTIONS(PSX_NATIVE_VIEW_FN_FIELD)
#undef PSX_NATIVE_VIEW_FIELD
#undef PSX_NATIVE_VIEW_FN_FIELD
} PsxNativeView;

// The runtime's view (filled once, constant afterwards).
const PsxNativeView* overlay_native_view(void);

#ifdef __cplusplus
}
#endif
