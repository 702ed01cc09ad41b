// Precision geometry: the shadow data model, the switches and their arming
// state, the statistics and diagnostic rings, checkpoints with their undo
// journal, single-word capture and restore, and the save-state section.
//
// Tables are allocated by the first arming and kept for the process (the
// source tags excepted, freed when source tracking goes off). A generation
// counter makes every shadow stale at once; a shadow is live only while its
// generation equals the current one, and generation 0 never is, so a full
// clear when the counter wraps keeps old shadows from coming back.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "pgxp_internal.h"
#include "gte_internal.h"
#include "base/fatal.h"
#include "core/enhancements.h"

// set_active keeps the enable word equal to g_active, and bump_generation empties the mask when it
// moves the generation on, so both must change through those functions and not by hand.
uint32_t psx_pgxp_plain_enabled = 0;
uint32_t psx_pgxp_plain_mask = 0;
uint32_t psx_pgxp_plain_values[32] = {};

namespace Tavrun::PGXP {

Engine e;
uint32_t g_active = 0;
// Used by canonical_address to fold RAM mirrors. It must be a size minus one; the initial 0x1FFFFF
// covers 2 MiB.
uint32_t g_ram_mask = 0x1FFFFFu;

namespace {

// The core's hook table, installed only while the engine is active: with
// precise geometry off the interpreter and generated code pay one test of
// an empty table.
const PsxPrecisionHooks kCpuHooks = {pgxp_hook_load, pgxp_hook_store, pgxp_hook_alu, pgxp_hook_muldiv,
                                     pgxp_hook_cop2, pgxp_shadow_invalidate_word,
                                     {pgxp_hook_alu_bare, pgxp_hook_alu_move, pgxp_hook_alu_lui,
                                      pgxp_hook_alu_bitwise}};

// Declared early because bump_generation calls it, while its body needs the checkpoint state
// defined further down.
void full_clear();

}  // namespace

// Changes the arming state in one place, so that the flag, its plain copy, the hook table and the
// GTE side agree. The notification comes last, when the other three already hold the new state.
void set_active(uint32_t on) {
  g_active = on ? 1u : 0u;
  psx_pgxp_plain_enabled = g_active;
  psx_set_precision_hooks(g_active ? &kCpuHooks : nullptr);
  Tavrun::GTE::gte_precise_notify_update();
}

// Turns a shadow pointer into its slot in e.sources by finding the table it points into. A pointer
// outside these tables, such as one to a local copy, gives kTagEntries, which tag_get reads as 0
// and tag_set ignores.
uint32_t tag_index(const Value* v) {
  if (e.ram && v >= e.ram && v < e.ram + kRamEntries) return static_cast<uint32_t>(v - e.ram);
  if (v >= e.scratch && v < e.scratch + kScratchEntries) return kTagScratch + static_cast<uint32_t>(v - e.scratch);
  if (v >= e.gpr && v < e.gpr + kGprEntries) return kTagGpr + static_cast<uint32_t>(v - e.gpr);
  if (v >= e.gte && v < e.gte + kGteEntries) return kTagGte + static_cast<uint32_t>(v - e.gte);
  if (v >= e.gtc && v < e.gtc + kGteEntries) return kTagGtc + static_cast<uint32_t>(v - e.gtc);
  return kTagEntries;
}

uint64_t tag_get(const Value* v) {
  if (!e.sources) return 0;
  const uint32_t i = tag_index(v);
  return i < kTagEntries ? e.sources[i] : 0;
}

void tag_set(const Value* v, uint64_t tag) {
  if (!e.sources) return;
  const uint32_t i = tag_index(v);
  if (i < kTagEntries) e.sources[i] = tag;
}


// While the engine is suppressed this only leaves a note. However many calls arrive in that time,
// pgxp_suppress_end carries out a single bump for them.
void bump_generation() {
  if (e.suppress) {
    e.deferred_invalidate = 1;
    return;
  }
  psx_pgxp_plain_mask = 0;
  // At 0xFFFFFFFF the increment gives 0, so full_clear wipes the tables and restarts the count at
  // 1.
  if (++e.gen == 0) full_clear();
  // Every shadow is dead now; a checkpoint may bring the old generation
  // back, so its pages stay noted until it closes.
  if (!s_ck_depth) std::memset(e.pages, 0, sizeof e.pages);
}

// Tests whether the 16.16 coordinate p can stand for the native half h. The strict rule is that p
// rounded down equals h: 5.75 matches 5 but not 6. The loose rule takes differences from just
// above -1 to just below +2, and it is tested first, so it overrides preserve_window.
bool half_consistent(int32_t p, int16_t h, bool loose, bool preserve_window) {
  // The difference needs 64 bits: p = 0x7FFFFFFF with h = -32768 gives 4294967295, which an
  // int32_t cannot hold.
  const int64_t d = int64_t{p} - int64_t{h} * 65536;
  if (loose) return d >= -0xFFFF && d <= 0x1FFFF;
  if (preserve_window) {
    // A clean 11-bit screen coordinate strictly inside the clamp range:
    // bits 11 and 12 repeat its sign.
    const int32_t s11 = static_cast<int32_t>(static_cast<uint32_t>(h) << 21) >> 21;
    // These bits tell a real negative from a large positive. h = 2047 has eleven low ones, so s11
    // is -1, but bit 11 is 0 while neg is 1, and the window is not used. h = -1 has both bits set
    // and passes.
    const uint32_t b11 = (static_cast<uint32_t>(h) >> 11) & 1u, b12 = (static_cast<uint32_t>(h) >> 12) & 1u;
    const uint32_t neg = s11 < 0 ? 1u : 0u;
    // Inside the window the difference may run from just above -4 to just below +5. With h = 100,
    // p = 103.5 is accepted here, while the strict rule would compare 103 with 100 and refuse it.
    if (s11 >= -1023 && s11 <= 1022 && b11 == neg && b12 == neg) return d >= -0x3FFFF && d <= 0x4FFFF;
  }
  return (p >> 16) == h;
}

// calloc leaves each shadow with generation 0, so a new table starts with nothing live. Later
// calls find the table and return true at once.
bool allocate_ram() {
  if (e.ram) return true;
  e.ram = static_cast<Value*>(std::calloc(kRamEntries, sizeof(Value)));
  return e.ram != nullptr;
}

bool allocate_store_ring() {
  if (e.store_ring) return true;
  e.store_ring = static_cast<PGXPStoreRecord*>(std::calloc(PGXP_STORE_RING_CAPACITY, sizeof(PGXPStoreRecord)));
  return e.store_ring != nullptr;
}

// Overwrites the oldest record once the ring is full. The index is a mask, so the capacity must be
// a power of two. A null shadow is recorded as value 0, flags 0 and not live, and only the low
// eight flag bits are kept.
void miss_note(uint32_t addr, uint32_t packet, const Value* s, uint8_t reason) {
  PGXPMissRecord& r = e.miss_ring[e.miss_seq & (PGXP_MISS_RING_CAPACITY - 1)];
  r.seq = e.miss_seq++;
  r.addr = addr;
  r.packet = packet;
  r.shadow = s ? s->value : 0;
  r.flags = s ? static_cast<uint8_t>(s->flags & 0xFFu) : 0;
  r.live = s && live(*s) ? 1 : 0;
  r.reason = reason;
}

// ---------------------------------------------------------------------------
// Checkpoints

namespace {

// One undo step: the shadow and its source tag as they were before their first change under the
// checkpoint. The bit number is kept so that rollback can clear the mark without working it out
// again.
struct JournalRecord {
  Value* entry;
  uint64_t bit;
  Value old;
  uint64_t tag;
};

uint32_t s_ck_suppress = 0, s_ck_deferred = 0;
uint64_t s_ck_source_revision = 0;
// The RAM table in use when the checkpoint opened. If the table is allocated later, the pointers
// differ and the checkpoint no longer counts as exact.
Value* s_ck_ram = nullptr;
Value s_ck_gpr[kGprEntries], s_ck_gte[kGteEntries], s_ck_gtc[kGteEntries];
Scalar s_ck_gpr_s[kGprEntries], s_ck_gte_s[kGteEntries], s_ck_gtc_s[kGteEntries];
uint64_t s_ck_gpr_source[kGprEntries], s_ck_gte_source[kGteEntries], s_ck_gtc_source[kGteEntries];
// One bit for each memory shadow, RAM first and scratchpad after it. The same number is what
// bit_of returns for a pointer that is not a memory shadow.
constexpr uint64_t kCkBits = kRamEntries + kScratchEntries;
uint8_t* s_ck_bits = nullptr;  // 557,088 bytes, kept once allocated
JournalRecord* s_ck_log = nullptr;
size_t s_ck_n = 0, s_ck_cap = 0;

uint64_t bit_of(const Value* m) {
  if (e.ram && m >= e.ram && m < e.ram + kRamEntries) return static_cast<uint64_t>(m - e.ram);
  if (m >= e.scratch && m < e.scratch + kScratchEntries) return kRamEntries + static_cast<uint64_t>(m - e.scratch);
  return kCkBits;
}

}  // namespace

// Counts nested checkpoints. Only the outermost begin takes the copies and only the matching last
// rollback puts them back.
uint32_t s_ck_depth = 0;
uint32_t s_ck_gen = 0;
// Set as soon as some change can't be undone exactly. It stays set until the outermost rollback,
// which then invalidates instead of trusting the restored shadows.
uint32_t s_ck_lossy = 0;

// Saves a shadow for rollback and must run before the shadow is changed. Only the first call for a
// shadow adds a record; later calls see its bit and return true, so the log keeps the oldest
// contents. False means that nothing was saved and the checkpoint is now lossy.
bool journal(Value* m) {
  if (s_ck_lossy || !s_ck_bits || e.ram != s_ck_ram) {
    s_ck_lossy = 1;
    return false;
  }
  const uint64_t bit = bit_of(m);
  if (bit >= kCkBits) return true;  // not a memory shadow: registers are copied whole
  uint8_t& byte = s_ck_bits[bit >> 3];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (byte & mask) return true;
  if (s_ck_n == s_ck_cap) {
    const size_t cap = s_ck_cap ? s_ck_cap * 2 : 65536;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid,
    // and rollback still needs the records in it.
    auto* grown = static_cast<JournalRecord*>(std::realloc(s_ck_log, cap * sizeof(JournalRecord)));
    if (!grown) {
      s_ck_lossy = 1;
      return false;
    }
    s_ck_log = grown;
    s_ck_cap = cap;
  }
  // The mark is set only once there is room for the record. A set bit therefore has a record
  // behind it, and rollback can clear the bitmap by walking the log.
  byte |= mask;
  s_ck_log[s_ck_n++] = JournalRecord{m, bit, *m, tag_get(m)};
  return true;
}

namespace {

// This wipe isn't journalled, so an open checkpoint becomes lossy. The count restarts at 1 because
// 0 marks a dead shadow.
void full_clear() {
  if (s_ck_depth) s_ck_lossy = 1;
  if (e.ram) std::memset(static_cast<void*>(e.ram), 0, sizeof(Value) * kRamEntries);
  std::memset(static_cast<void*>(e.scratch), 0, sizeof e.scratch);
  std::memset(static_cast<void*>(e.gpr), 0, sizeof e.gpr);
  std::memset(static_cast<void*>(e.gte), 0, sizeof e.gte);
  std::memset(static_cast<void*>(e.gtc), 0, sizeof e.gtc);
  std::memset(static_cast<void*>(e.gpr_s), 0, sizeof e.gpr_s);
  std::memset(static_cast<void*>(e.gte_s), 0, sizeof e.gte_s);
  std::memset(static_cast<void*>(e.gtc_s), 0, sizeof e.gtc_s);
  if (e.sources) std::memset(e.sources, 0, sizeof(uint64_t) * kTagEntries);
  e.gen = 1;
}

// Copies the register tags out when save is true and back in when it is false. Without a tag table
// it does nothing, so the saved arrays can be out of date if tracking was switched during a
// checkpoint; rollback notices that by source_revision and invalidates.
void copy_register_tags(uint64_t* gpr, uint64_t* gte, uint64_t* gtc, bool save) {
  if (!e.sources) return;
  auto move = [save](uint64_t* saved, uint64_t* tags, uint32_t n) {
    if (save) std::memcpy(saved, tags, n * sizeof(uint64_t));
    else std::memcpy(tags, saved, n * sizeof(uint64_t));
  };
  move(gpr, e.sources + kTagGpr, kGprEntries);
  move(gte, e.sources + kTagGte, kGteEntries);
  move(gtc, e.sources + kTagGtc, kGteEntries);
}

}  // namespace

// Accepts aligned words in the low 8 MiB of physical space, in the 1 KiB scratchpad, or in GPU DMA
// memory as the GTE side reports it. 0x80000010 passes, 0x80000012 fails on alignment, and
// addresses from 0xC0000000 up are refused.
bool capturable(uint32_t address) {
  if ((address & 3u) || address > 0xBFFFFFFFu) return false;
  const uint32_t p = address & 0x1FFFFFFFu;
  if ((p & 0x1F800000u) == 0) return true;
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return true;
  return Tavrun::GTE::gte_precision_gpu_dma_memory_contains(address, 4);
}

// Gives mirrors of one word a single address. With the initial mask, 0xA0200010 loses its segment
// bits to become 0x00200010 and then folds to 0x10. Addresses outside the low 8 MiB only lose the
// segment bits.
uint32_t canonical_address(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return (p & 0x1F800000u) == 0 ? (p & g_ram_mask) : p;
}

}  // namespace Tavrun::PGXP

namespace Tavrun::GTE {
int32_t g_pgxp_hooks_live = 0;
}

using namespace Tavrun::PGXP;

namespace TavrunV4::precision {
void reject_legacy_operations() {
  throw std::logic_error(
      "PSX_PGXP_OPERATIONS is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS only with regenerated, "
      "qualified ENHANCED sources, or leave the deprecated options OFF for full precision tracking and REFERENCE "
      "builds.");
}
}  // namespace TavrunV4::precision

namespace {

// The refusal is a C++ exception; it does not cross the C entry points (a
// generated caller could not unwind through it), so they stop the program
// with its text.
[[noreturn]] void refuse_operations() {
  try {
    TavrunV4::precision::reject_legacy_operations();
  } catch (const std::logic_error& err) {
    psx_fatal_halt(err.what());
  }
  // The function is declared noreturn, so this halt covers the path on which the call above comes
  // back without throwing.
  psx_fatal_halt("PSX_PGXP_OPERATIONS is DEPRECATED and disabled.");
}

// Names are found by index, so their order must follow the PGXP_STAT values. "lookups" occurs
// twice, so a name alone doesn't identify a counter.
constexpr const char* kStatNames[PGXP_STAT_COUNT] = {
    "lookups", "dataflow_hit", "fallback_hit", "native", "value_mismatch", "trunc_reject", "tolerance_reject",
    "depth_only", "w_valid", "produced", "swc2_stores", "ppp_produced", "ppp_window_fallback", "tri_precise",
    "tri_mixed", "tri_native", "rect_bypass", "rect_partial", "nclip_precise", "nclip_disagree", "nclip_corrected",
    "lookups", "hit", "untracked", "mismatch", "partial", "no_z"};
constexpr const char* kHookStatNames[PGXP_HOOK_STAT_COUNT] = {
    "alu", "load", "store", "cop2", "muldiv", "plain_batches", "plain_registers", "native_words_captured",
    "native_words_published", "native_sxy_imports", "native_clobbers", "native_gpr_imports", "operations",
    "operation_refusals", "operation_alu", "operation_loads", "operation_stores"};

// Either precision or source tracking is enough to arm the engine, and a single open suppression
// is enough to hold it off.
inline uint32_t active_of_switches() { return (e.enabled || e.source_tracking) && e.suppress == 0 ? 1u : 0u; }

}  // namespace

extern "C" {

// ---- Data model ----

void pgxp_invalidate_all(void) { bump_generation(); }

// Generation 0 is not live, so this one store kills the shadow and its other fields can stay as
// they are.
void pgxp_shadow_invalidate_word(uint32_t address) {
  if (!g_active) return;
  Value* m = memory_shadow(address);
  if (!m) return;
  touch(m);
  m->generation = 0;
}

void pgxp_write_owned(void) {}

void pgxp_set_ram_mask(uint32_t mask) { g_ram_mask = mask; }

void psx_pgxp_operation_begin(void) { refuse_operations(); }
void psx_pgxp_operation_end(void) { refuse_operations(); }

// ---- Switches ----

void pgxp_set_enabled(int32_t on) {
  if (on) {
    // The result is ignored because the ring is only diagnostic: without it, pgxp_store_ring
    // reports a capacity of 0.
    allocate_store_ring();
    // Switching on again must not bump the generation, or the live shadows would be lost for
    // nothing.
    if (e.ram && e.enabled) return;
    if (!allocate_ram()) {
      // Without a RAM table an engine that was off stays as it was. One that was on goes through
      // the switch-off path below.
      if (!e.enabled) return;
      on = 0;
    }
  } else if (!e.enabled) {
    return;
  }
  e.enabled = on ? 1u : 0u;
  // The new switch value is kept, but the engine stays idle. pgxp_suppress_end later bumps the
  // generation and arms it from the switches.
  if (e.suppress) {
    e.deferred_invalidate = 1;
    set_active(0);
    return;
  }
  // The bump comes before arming, so that the hooks start with no shadow left from an earlier
  // enabled period.
  bump_generation();
  set_active(active_of_switches());
}

int32_t pgxp_enabled(void) { return static_cast<int32_t>(e.enabled); }
int32_t pgxp_active(void) { return static_cast<int32_t>(g_active); }

int32_t pgxp_set_cpu_mode(int32_t on) {
  e.cpu_mode = on ? 1u : 0u;
  return static_cast<int32_t>(e.cpu_mode);
}
int32_t pgxp_cpu_mode(void) { return static_cast<int32_t>(e.cpu_mode); }

// Returns 0 only when an allocation fails, and the tracking switch is then unchanged. The RAM
// shadows are needed too, since tracking can arm the engine while e.enabled is off.
int32_t pgxp_set_source_tracking(int32_t on) {
  if (on) {
    if (!allocate_ram()) return 0;
    if (!e.sources) {
      e.sources = static_cast<uint64_t*>(std::calloc(kTagEntries, sizeof(uint64_t)));
      if (!e.sources) return 0;
    }
    if (e.source_tracking) return 1;
  } else if (!e.source_tracking) {
    std::free(e.sources);
    e.sources = nullptr;
    return 1;
  }
  // A checkpoint compares this number at rollback. A change tells it that its saved tags belong to
  // another tracking period.
  ++e.source_revision;
  e.source_tracking = on ? 1u : 0u;
  bump_generation();
  set_active(active_of_switches());
  if (!e.source_tracking) {
    std::free(e.sources);
    e.sources = nullptr;
  }
  return 1;
}
int32_t pgxp_source_tracking(void) { return static_cast<int32_t>(e.source_tracking); }

void pgxp_set_projection_tracking(int32_t on) {
  const uint32_t v = on ? 1u : 0u;
  // A repeated setting returns here and keeps the shadows. A real change drops them, because they
  // were built under the other setting.
  if (v == e.projection_tracking) return;
  e.projection_tracking = v;
  bump_generation();
}
int32_t pgxp_projection_tracking(void) { return static_cast<int32_t>(e.projection_tracking); }

// Unlike projection tracking, this setter and the ones below for fallback, projection and culling
// only store their value. They don't bump the generation, so live shadows survive a change.
void pgxp_set_tolerance(float tolerance) { e.tolerance = tolerance; }
float pgxp_tolerance(void) { return e.tolerance; }
void pgxp_set_position_fallback(int32_t on) { e.position_fallback = on ? 1u : 0u; }
int32_t pgxp_position_fallback(void) { return static_cast<int32_t>(e.position_fallback); }
void pgxp_set_preserve_projection(int32_t on) { e.preserve_projection = on ? 1u : 0u; }
int32_t pgxp_preserve_projection(void) { return static_cast<int32_t>(e.preserve_projection); }
void pgxp_set_culling(int32_t on) { e.culling = on ? 1u : 0u; }
int32_t pgxp_culling(void) { return static_cast<int32_t>(e.culling); }

// The CPU and culling wishes count only together with the main request: (0, 1, 1) stores three
// zeros. A new call replaces the earlier request.
void pgxp_mod_request(int32_t requested, int32_t cpu, int32_t culling) {
  e.mod_request = requested ? 1u : 0u;
  e.mod_request_cpu = requested && cpu ? 1u : 0u;
  e.mod_request_cull = requested && culling ? 1u : 0u;
}

int32_t pgxp_mod_requested(int32_t* cpu, int32_t* culling) {
  if (cpu) *cpu = static_cast<int32_t>(e.mod_request_cpu);
  if (culling) *culling = static_cast<int32_t>(e.mod_request_cull);
  return static_cast<int32_t>(e.mod_request);
}

// Reads the request and then clears it, so a second take returns 0 until a new request comes in.
int32_t pgxp_mod_request_take(int32_t* cpu, int32_t* culling) {
  const int32_t r = pgxp_mod_requested(cpu, culling);
  e.mod_request = e.mod_request_cpu = e.mod_request_cull = 0;
  return r;
}

// Suppressions nest, and each begin needs its own pgxp_suppress_end before the engine can be armed
// again.
int32_t pgxp_suppress_begin(void) {
  ++e.suppress;
  set_active(0);
  return 0;
}

// Returns the remaining depth while suppressions are still open, and after the last one the active
// state, 0 or 1. An end without a begin returns 0 and changes nothing.
int32_t pgxp_suppress_end(void) {
  if (e.suppress == 0) return 0;
  if (--e.suppress) return static_cast<int32_t>(e.suppress);
  if (e.deferred_invalidate) {
    // The depth is already 0 here, so bump_generation acts at once instead of setting the flag
    // again. It runs before set_active so that the hooks don't see shadows that were due to die.
    e.deferred_invalidate = 0;
    bump_generation();
  }
  set_active(active_of_switches());
  return static_cast<int32_t>(g_active);
}

// ---- Session requests ----

int32_t psx_pgxp_session_request_corrections(int32_t geometry, int32_t texture) {
  // This flag separates a request for both corrections off from no request at all.
  e.corrections_set = 1;
  e.corrections_geometry = geometry ? 1u : 0u;
  e.corrections_texture = texture ? 1u : 0u;
  return static_cast<int32_t>(e.corrections_texture);
}

void psx_pgxp_session_reset(void) {
  e.mod_request = e.mod_request_cpu = e.mod_request_cull = 0;
  e.corrections_set = 0;
}

// The outputs are written even when the result is 0, and may then hold an earlier request's
// values, because taking or resetting clears only the flag. Callers must look at the result first.
int32_t pgxp_session_corrections_take(int32_t* geometry, int32_t* texture) {
  if (geometry) *geometry = static_cast<int32_t>(e.corrections_geometry);
  if (texture) *texture = static_cast<int32_t>(e.corrections_texture);
  const int32_t set = static_cast<int32_t>(e.corrections_set);
  e.corrections_set = 0;
  return set;
}

// ---- Statistics and rings ----

const char* pgxp_stat_name(int stat) { return stat >= 0 && stat < PGXP_STAT_COUNT ? kStatNames[stat] : nullptr; }
const char* pgxp_hook_stat_name(int stat) {
  return stat >= 0 && stat < PGXP_HOOK_STAT_COUNT ? kHookStatNames[stat] : nullptr;
}

void pgxp_get_stats(uint64_t out[PGXP_STAT_COUNT]) {
  if (out) std::memcpy(out, e.stats, sizeof e.stats);
}

void pgxp_get_hook_stats(uint64_t out[PGXP_HOOK_STAT_COUNT]) {
  if (out) std::memcpy(out, e.hook_stats, sizeof e.hook_stats);
}

void pgxp_note_rect_bypass(int32_t whole) { count(whole ? PGXP_STAT_RECT_BYPASS : PGXP_STAT_RECT_PARTIAL); }

void pgxp_note_nclip(int32_t disagree, int32_t corrected) {
  if (disagree) count(PGXP_STAT_NCLIP_DISAGREE);
  if (corrected) count(PGXP_STAT_NCLIP_CORRECTED);
}

// Three or more precise vertices count as precise, none as native, and one or two as mixed.
void pgxp_note_triangle(int32_t precise_vertices) {
  count(precise_vertices >= 3 ? PGXP_STAT_TRI_PRECISE
                              : precise_vertices <= 0 ? PGXP_STAT_TRI_NATIVE : PGXP_STAT_TRI_MIXED);
}

void pgxp_note_triangle_detail(const PGXPTriangleDetail* record) {
  if (!record) return;
  // The ring is allocated by the first record. If that fails, the record is dropped and the next
  // call tries again.
  if (!e.tri_ring) {
    e.tri_ring = static_cast<PGXPTriangleDetail*>(std::calloc(PGXP_TRI_RING_CAPACITY, sizeof(PGXPTriangleDetail)));
    if (!e.tri_ring) return;
  }
  PGXPTriangleDetail& r = e.tri_ring[e.tri_seq & (PGXP_TRI_RING_CAPACITY - 1)];
  r = *record;
  // Sequence and pass are set after the copy, so the caller's values for them have no effect. The
  // pass is 1 for a triangle noted under an open checkpoint.
  r.seq = e.tri_seq++;
  r.pass = s_ck_depth ? 1 : 0;
}

// The result is the number of records written so far, not the number held. After 5 records it is 5
// and the newest is at index 4; once it passes the capacity, the newest is at (result - 1) &
// (capacity - 1). Before the first record the base is null and the capacity 0.
uint64_t pgxp_tri_ring(const PGXPTriangleDetail** base, uint32_t* capacity) {
  if (base) *base = e.tri_ring;
  if (capacity) *capacity = e.tri_ring ? PGXP_TRI_RING_CAPACITY : 0;
  return e.tri_ring ? e.tri_seq : 0;
}

uint64_t pgxp_store_ring(const PGXPStoreRecord** base, uint32_t* capacity) {
  if (!e.store_ring) {
    if (capacity) *capacity = 0;
    if (base) *base = nullptr;
    return 0;
  }
  if (base) *base = e.store_ring;
  if (capacity) *capacity = PGXP_STORE_RING_CAPACITY;
  return e.store_seq;
}

uint64_t pgxp_word_miss_ring(const PGXPMissRecord** base, uint32_t* capacity) {
  if (base) *base = e.miss_ring;
  if (capacity) *capacity = PGXP_MISS_RING_CAPACITY;
  return e.miss_seq;
}

// Only the pointers are kept, so what they point to must outlive their use, or be replaced by
// another call first.
void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame) {
  e.trace_pc = pc;
  e.trace_frame = frame;
}

// ---- Debug and test accessors ----

int32_t pgxp_debug_shadow(int32_t space, uint32_t key, int32_t* live_out, uint32_t* value, uint32_t* flags,
                          int32_t* x, int32_t* y, uint32_t* z) {
  // Space 0 takes a memory address, 1 a GPR index and 2 a GTE index. Any other space or an index
  // out of range returns 0 and leaves the outputs untouched. A dead shadow is still reported, with
  // live_out set to 0.
  const Value* v = nullptr;
  if (space == 0) v = memory_shadow(key);
  else if (space == 1 && key < kGprEntries) v = &e.gpr[key];
  else if (space == 2 && key < kGteEntries) v = &e.gte[key];
  if (!v) return 0;
  if (live_out) *live_out = live(*v) ? 1 : 0;
  if (value) *value = v->value;
  if (flags) *flags = v->flags;
  if (x) *x = v->x;
  if (y) *y = v->y;
  if (z) *z = v->z;
  return 1;
}

void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t value, int32_t x, int32_t y, uint32_t z, int32_t is_live) {
  if (index > 3) return;
  // GTE data registers 12 to 15 hold the screen coordinates, so index 0 to 3 maps straight onto
  // them.
  Value& s = e.gte[12 + index];
  s.x = x;
  s.y = y;
  s.z = static_cast<uint16_t>(z);
  s.flags = static_cast<uint16_t>(kX | kY | (z ? kZ : 0));
  s.value = value;
  s.generation = is_live ? e.gen : 0;
  tag_clear(&s);
}

int32_t pgxp_test_get_gte_sxy(uint32_t index, uint32_t* value, int32_t* x, int32_t* y, uint32_t* z,
                              int32_t* is_live) {
  if (index > 3) return 0;
  const Value& s = e.gte[12 + index];
  if (value) *value = s.value;
  if (x) *x = s.x;
  if (y) *y = s.y;
  if (z) *z = s.z;
  // Stricter than pgxp_debug_shadow: the shadow must also carry an X or a Y to count as live.
  if (is_live) *is_live = live(s) && (s.flags & (kX | kY)) ? 1 : 0;
  return 1;
}

uint32_t pgxp_test_generation(void) { return e.gen; }
// Setting 0xFFFFFFFF makes the next bump_generation wrap and run full_clear.
void pgxp_test_set_generation(uint32_t generation) { e.gen = generation; }
uint32_t pgxp_test_suppress_depth(void) { return e.suppress; }
int32_t pgxp_test_active(void) { return static_cast<int32_t>(g_active); }

// ---- Checkpoints ----

void pgxp_checkpoint_begin(void) {
  // Registers are few and are copied whole here. Memory shadows are too many for that, so journal
  // saves each one when it is first changed.
  if (s_ck_depth++) return;
  s_ck_source_revision = e.source_revision;
  if (!s_ck_bits) {
    // The division rounds down, so kCkBits must stay a multiple of 8 or the last shadows would
    // have no byte. If the allocation fails, the checkpoint still opens but is lossy from the
    // start.
    s_ck_bits = static_cast<uint8_t*>(std::calloc(kCkBits / 8, 1));
    if (!s_ck_bits) s_ck_lossy = 1;
  }
  s_ck_n = 0;
  s_ck_ram = e.ram;
  std::memcpy(static_cast<void*>(s_ck_gpr), e.gpr, sizeof e.gpr);
  std::memcpy(static_cast<void*>(s_ck_gte), e.gte, sizeof e.gte);
  std::memcpy(static_cast<void*>(s_ck_gtc), e.gtc, sizeof e.gtc);
  std::memcpy(static_cast<void*>(s_ck_gpr_s), e.gpr_s, sizeof e.gpr_s);
  std::memcpy(static_cast<void*>(s_ck_gte_s), e.gte_s, sizeof e.gte_s);
  std::memcpy(static_cast<void*>(s_ck_gtc_s), e.gtc_s, sizeof e.gtc_s);
  copy_register_tags(s_ck_gpr_source, s_ck_gte_source, s_ck_gtc_source, true);
  s_ck_gen = e.gen;
  s_ck_suppress = e.suppress;
  s_ck_deferred = e.deferred_invalidate;
}

// An inner rollback only lowers the depth; its changes stay in place until the outermost one
// undoes everything. A call with no open checkpoint does nothing.
void pgxp_checkpoint_rollback(void) {
  if (s_ck_depth == 0) return;
  if (--s_ck_depth) return;
  for (size_t i = s_ck_n; i-- > 0;) {
    JournalRecord& r = s_ck_log[i];
    *r.entry = r.old;
    tag_set(r.entry, r.tag);
    // Clearing bit by bit from the log leaves the bitmap empty for the next checkpoint without
    // wiping all of it.
    s_ck_bits[r.bit >> 3] &= static_cast<uint8_t>(~(1u << (r.bit & 7)));
  }
  s_ck_n = 0;
  std::memcpy(static_cast<void*>(e.gpr), s_ck_gpr, sizeof e.gpr);
  std::memcpy(static_cast<void*>(e.gte), s_ck_gte, sizeof e.gte);
  std::memcpy(static_cast<void*>(e.gtc), s_ck_gtc, sizeof e.gtc);
  std::memcpy(static_cast<void*>(e.gpr_s), s_ck_gpr_s, sizeof e.gpr_s);
  std::memcpy(static_cast<void*>(e.gte_s), s_ck_gte_s, sizeof e.gte_s);
  std::memcpy(static_cast<void*>(e.gtc_s), s_ck_gtc_s, sizeof e.gtc_s);
  copy_register_tags(s_ck_gpr_source, s_ck_gte_source, s_ck_gtc_source, false);
  e.deferred_invalidate = s_ck_deferred;
  // Going back to the old generation revives the shadows that were live at the start, even if the
  // generation was bumped in between.
  e.gen = s_ck_gen;
  e.suppress = s_ck_suppress;
  // The undo is exact only if no change went unrecorded, the RAM table is the same one, and source
  // tracking was not switched in between.
  const bool exact = !s_ck_lossy && e.ram == s_ck_ram && e.source_revision == s_ck_source_revision;
  // The enabled and tracking switches are not part of the checkpoint, so arming follows their
  // present values together with the restored suppression depth.
  if (!e.enabled && !e.source_tracking) {
    set_active(0);
    if (!exact) {
      s_ck_lossy = 0;
      bump_generation();
    }
  } else if (e.suppress) {
    set_active(0);
    if (!exact) {
      s_ck_lossy = 0;
      // Under suppression the generation can't move, so the invalidation is left for
      // pgxp_suppress_end.
      e.deferred_invalidate = 1;
    }
  } else {
    set_active(1);
    if (!exact) {
      s_ck_lossy = 0;
      bump_generation();
    }
  }
}

// Returns 1 even when there is no usable shadow: present stays 0, and restoring such a record
// clears the target. It returns 0 only for a null output or an address that capturable refuses.
int32_t pgxp_capture_word_shadow(uint32_t address, uint32_t word, PGXPNativeWord* out) {
  if (!out || !capturable(address)) return 0;
  *out = PGXPNativeWord{};
  out->address = canonical_address(address);
  out->value = word;
  out->generation = e.gen;
  const Value* m = memory_shadow(address);
  // A shadow counts only if it still describes the word actually in memory. If the values differ,
  // the word is captured as having none.
  if (e.enabled && m && live(*m) && m->value == word) {
    out->present = 1;
    out->x = m->x;
    out->y = m->y;
    out->z = m->z;
    out->flags = m->flags;
    std::memcpy(out->projection, m->proj, sizeof out->projection);
  }
  return 1;
}

}  // extern "C"

namespace {

int32_t restore_word(uint32_t address, uint32_t word, const PGXPNativeWord* c, bool relocated) {
  // Restoring works only inside a checkpoint that can still be undone, and only with a record from
  // the generation in force when it began. The record must hold a canonical address and the same
  // word as the target. Relocation drops just the address match, so a word captured at 0x1000 may
  // go to 0x2000.
  if (!c || !s_ck_depth || s_ck_lossy || !capturable(address) || !capturable(c->address) ||
      canonical_address(c->address) != c->address || (!relocated && c->address != canonical_address(address)) ||
      c->value != word || c->present > 1 || c->generation != s_ck_gen || (c->present && !e.enabled))
    return 0;
  Value* m = memory_shadow(address);
  // With no shadow slot at the target, a record without a shadow is already satisfied, while one
  // with a shadow can't be stored.
  if (!m) return c->present ? 0 : 1;
  mark_page(m);
  // The old contents must be saved before the writes below. On failure the shadow is left as it
  // was.
  if (!journal(m)) return 0;
  if (c->present) {
    m->x = c->x;
    m->y = c->y;
    m->z = c->z;
    m->flags = c->flags;
    std::memcpy(m->proj, c->projection, sizeof m->proj);
    m->value = c->value;
    // Stamped with the current generation and not the captured one, so the shadow is live even if
    // a bump has happened since the checkpoint began.
    m->generation = e.gen;
  } else {
    *m = Value{};
  }
  // The capture carries no source tag, so the tag of the previous contents must not stay with the
  // new ones.
  tag_clear(m);
  return 1;
}

}  // namespace

extern "C" {

// The addresses may differ only by mirror: a capture from 0x80001000 can be restored at
// 0x00001000.
int32_t pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PGXPNativeWord* captured) {
  return restore_word(address, word, captured, false);
}

int32_t pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PGXPNativeWord* captured) {
  return restore_word(address, word, captured, true);
}

}  // extern "C"
