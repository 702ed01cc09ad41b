// State the store, device and frame recorders share on their hot paths:
// the frame fingerprint accumulators, the one-frame access record, the
// movie-quiet flag and the capture freeze frame.
#pragma once

#include <stdint.h>

#include "core/latency.h"
#include "core/memory.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

// The core's words the store and device hooks read on every access. The
// program is one static link, so they are reached PC-relative rather than
// through the address table a position-independent object otherwise loads
// each of them from (an instruction more per word, on every store).
#define DBG_LINKED_IN __attribute__((visibility("hidden")))
extern "C" {
extern uint64_t s_frame_count DBG_LINKED_IN;
extern CPUState* debug_cpu_ptr DBG_LINKED_IN;
extern uint32_t g_debug_last_store_pc DBG_LINKED_IN;
extern uint32_t g_debug_current_func_addr DBG_LINKED_IN;
extern uint32_t g_psx_ram_size DBG_LINKED_IN;
extern int g_psx_render_pass_active DBG_LINKED_IN;
extern uint32_t g_psx_i_stat DBG_LINKED_IN;
extern uint32_t g_psx_i_mask DBG_LINKED_IN;
}

// 64-bit FNV prime, and the runtime's FNV seed (not the FNV offset basis).
constexpr uint64_t kDbgFnvPrime = 0x100000001B3ull;
constexpr uint64_t kDbgFnvSeed = 0x14650FB0739D0383ull;

inline uint64_t dbg_fnv(uint64_t h, uint32_t w) { return (h ^ w) * kDbgFnvPrime; }

inline uint64_t dbg_splitmix(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

struct DbgFingerprint {
  uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
extern DbgFingerprint g_dbg_fp DBG_LINKED_IN;
void dbg_fingerprint_reset();
// The store hashes (wr, pc, wc, ws, sp, sc) of the stores the all-writes
// ring holds but the accumulators do not yet: folded in before g_dbg_fp is
// read or reset.
void dbg_fp_fold();

// The one-frame access record: kinds 0 "ramw", 1 "spw", 2 "mmiow",
// 3 "mmior", 4 "ramr".
struct DbgAccessRecord {
  uint8_t kind;
  uint32_t addr, val, pc, ra;
  uint64_t cyc;
};
constexpr uint32_t kDbgRecCapacity = 400000;
extern DbgAccessRecord* g_dbg_rec_buf;  // allocated when a frame is armed
extern int64_t g_dbg_rec_frame DBG_LINKED_IN;         // -1: disarmed
extern uint32_t g_dbg_rec_count;
extern uint32_t g_dbg_rec_overflow;

inline bool dbg_rec_armed_now() {
  return g_dbg_rec_frame >= 0 && static_cast<uint64_t>(g_dbg_rec_frame) == s_frame_count;
}
void dbg_rec_append(uint8_t kind, uint32_t addr, uint32_t val, uint32_t pc, uint32_t ra);

// Movie quiet (debug_server_set_fmv_quiet).
extern int g_dbg_fmv_quiet DBG_LINKED_IN;
// The store hook takes its short path only while no movie plays, no frame
// is recorded and its books are current: whoever changes g_dbg_fmv_quiet or
// g_dbg_rec_frame calls this after.
void dbg_store_path_update();
// The capture freeze frame: 0 off; the ranged write ring and the device
// rings record only while it is 0 or above the frame counter.
extern uint32_t g_capture_freeze_frame DBG_LINKED_IN;
inline bool dbg_capture_open() {
  return g_capture_freeze_frame == 0 || g_capture_freeze_frame > static_cast<uint32_t>(s_frame_count);
}

// Ring bookkeeping of the stats replies: oldest and newest sequence held.
inline uint64_t dbg_oldest(uint64_t total, uint64_t capacity) { return total < capacity ? 0 : total - capacity; }
inline uint64_t dbg_newest(uint64_t total) { return total ? total - 1 : 0; }

// Allocation of the big rings: zero-filled, lazily committed by the system.
// On failure the ring stays off and the set-up line says so once.
void* dbg_ring_alloc(const char* name, uint64_t records, uint64_t record_size);

// The device-register fingerprint follows the server's switch.
void debug_mmio_trace_set(int on);
// The device hooks' short paths and the bus's gate for device-register
// loads (every load while a frame is armed, else those the read ranges
// want) follow the server's switch, movie quiet, the frame's access record
// and the capture freeze: whoever changes g_dbg_fmv_quiet, g_dbg_rec_frame
// or g_capture_freeze_frame calls this after.
void debug_mmio_path_update();
