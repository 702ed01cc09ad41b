// Inside the precision-geometry engine: the shadow record, the shadow
// spaces, the generation and the switches, shared by the engine's files
// (pgxp.cpp data model, switches, rings and checkpoints; pgxp_cpu.cpp the CPU
// hooks; pgxp_gte.cpp the geometry-engine side and the vertex lookup;
// pgxp_native.cpp the native-region batches).
//
// Everything runs on the emulation thread; there are no locks.
#pragma once

#include <stdint.h>

#include "gte/pgxp.h"

namespace Tavrun::PGXP {

// The shadow of one 32-bit word: the two halves as 16.16 values, a depth and
// the raw word it describes. Copied whole (36 bytes) between spaces.
struct Value {
  int32_t x, y;
  uint16_t z, flags;
  uint32_t value;
  uint32_t generation;  // live only while equal to s_gen
  float proj[4];        // projection record of the transform
};
static_assert(sizeof(Value) == 36);

// The precise scalar of a register (CPU mode).
struct Scalar {
  double value;
  int32_t integer;
  uint32_t generation;
};

constexpr uint16_t kX = PGXP_X_VALID, kY = PGXP_Y_VALID, kZ = PGXP_Z_VALID, kProj = PGXP_PROJECTED,
                   kXLoose = PGXP_X_LOOSE, kYLoose = PGXP_Y_LOOSE, kUnclamped = PGXP_UNCLAMPED;

// Shadow spaces and their tag index bases.
constexpr uint32_t kRamEntries = 0x440000u;  // RAM, the mod GPU-DMA window, expansion region 1
constexpr uint32_t kScratchEntries = 256;
constexpr uint32_t kGprEntries = 34;  // r0..r31, HI (32), LO (33)
constexpr uint32_t kGteEntries = 32;
constexpr uint32_t kRegHi = 32, kRegLo = 33;
constexpr uint32_t kTagScratch = kRamEntries;
constexpr uint32_t kTagGpr = kTagScratch + kScratchEntries;
constexpr uint32_t kTagGte = kTagGpr + kGprEntries;
constexpr uint32_t kTagGtc = kTagGte + kGteEntries;
constexpr uint32_t kTagEntries = kTagGtc + kGteEntries;
static_assert(kTagEntries == 4456802u);

// The RAM table's pages (1024 entries each) written since the last
// generation change: a save state looks only at these.
constexpr uint32_t kPageShift = 10;
constexpr uint32_t kPages = kRamEntries >> kPageShift;

struct Engine {
  Value* ram = nullptr;
  Value scratch[kScratchEntries];
  Value gpr[kGprEntries];
  Value gte[kGteEntries];
  Value gtc[kGteEntries];
  Scalar gpr_s[kGprEntries];
  Scalar gte_s[kGteEntries];
  Scalar gtc_s[kGteEntries];
  uint64_t* sources = nullptr;
  uint32_t gen = 1;

  // Switches.
  uint32_t enabled = 0, cpu_mode = 0, source_tracking = 0, projection_tracking = 0;
  uint32_t preserve_projection = 0, culling = 0, position_fallback = 1;
  float tolerance = 0.5f;
  uint32_t suppress = 0, deferred_invalidate = 0;
  uint64_t source_revision = 0;

  // Requests of the built-in PGXP package and of the session's corrections.
  uint32_t mod_request = 0, mod_request_cpu = 0, mod_request_cull = 0;
  uint32_t corrections_set = 0, corrections_geometry = 0, corrections_texture = 0;

  uint64_t stats[PGXP_STAT_COUNT] = {};
  uint64_t hook_stats[PGXP_HOOK_STAT_COUNT] = {};

  // Rings.
  PGXPStoreRecord* store_ring = nullptr;
  uint64_t store_seq = 0;
  PGXPTriangleDetail* tri_ring = nullptr;
  uint64_t tri_seq = 0;
  PGXPMissRecord miss_ring[PGXP_MISS_RING_CAPACITY] = {};
  uint64_t miss_seq = 0;
  const uint32_t* trace_pc = nullptr;
  const uint64_t* trace_frame = nullptr;

  uint64_t pages[kPages / 64 + 1] = {};
};

extern Engine e;

// Main RAM's address mask (0x1FFFFF for 2 MiB, 0x7FFFFF for 8 MiB), given
// by the machine's power-on.
extern uint32_t g_ram_mask;

// The active flag (precise geometry or source tracking on, and not
// suppressed); every hook returns at once while it is 0.
extern uint32_t g_active;

// ---- Data model (pgxp.cpp) ----
inline bool live(const Value& v) { return v.generation == e.gen; }

// The memory shadow of a guest address; null when it has none.
inline Value* memory_shadow(uint32_t a) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if ((a & 0x1F800000u) == 0) return e.ram ? e.ram + ((p & g_ram_mask) >> 2) : nullptr;
  if (p >= 0x800000u && p <= 0xFFFFFFu) return e.ram ? e.ram + (p >> 2) : nullptr;
  if (p >= 0x1F000000u && p <= 0x1F0FFFFFu) return e.ram ? e.ram + 0x400000u + ((p - 0x1F000000u) >> 2) : nullptr;
  if ((a & 0x1FFFFC00u) == 0x1F800000u) return &e.scratch[(a >> 2) & 0xFFu];
  return nullptr;
}

// Tag index of a shadow (kTagEntries when it lies in no space).
uint32_t tag_index(const Value* v);
uint64_t tag_get(const Value* v);
void tag_set(const Value* v, uint64_t tag);
inline void tag_clear(const Value* v) {
  if (e.sources) tag_set(v, 0);
}
inline void tag_copy(const Value* from, const Value* to) {
  if (e.sources) tag_set(to, tag_get(from));
}

// D describes word with the given halves and flags, no depth, a current
// generation and no tag (the stores first, the rare tag call last).
inline void set_word(Value& d, uint32_t word, int32_t x, int32_t y, uint16_t flags) {
  d.x = x;
  d.y = y;
  d.z = 0;
  d.flags = flags;
  d.value = word;
  d.generation = e.gen;
  tag_clear(&d);
}
// A bare shadow: the word is known, nothing about it is precise.
inline void make_bare(Value& d, uint32_t word) { set_word(d, word, 0, 0, 0); }
// The rebinding rule: the shadow now describes word W.
inline void rebind(Value& s, uint32_t w) {
  if (s.value == w) return;
  s.flags &= static_cast<uint16_t>(~(kProj | kUnclamped));
  tag_clear(&s);
  if ((s.flags & kX) && ((s.value ^ w) & 0xFFFFu)) s.flags &= static_cast<uint16_t>(~(kX | kZ | kXLoose));
  if ((s.flags & kY) && (s.value ^ w) > 0xFFFFu) s.flags &= static_cast<uint16_t>(~(kY | kZ | kYLoose));
  s.value = w;
}
// Copy of a shadow S into D for the word really written.
inline void copy_shadow(const Value& s, Value& d, uint32_t word) {
  if (&s == &d) {
    if (live(d)) rebind(d, word);
    else make_bare(d, word);
    return;
  }
  if (!live(s)) {
    make_bare(d, word);
    return;
  }
  d = s;
  tag_copy(&s, &d);
  rebind(d, word);
}
// Notes the page of RAM table entry i for save states.
inline void mark_page_index(uint32_t i) {
  const uint32_t page = i >> kPageShift;
  e.pages[page >> 6] |= uint64_t{1} << (page & 63);
}
// Notes the RAM page of a memory shadow for save states.
inline void mark_page(const Value* m) {
  if (!e.ram || m < e.ram || m >= e.ram + kRamEntries) return;
  mark_page_index(static_cast<uint32_t>(m - e.ram));
}
// The RAM table entry of an address in main RAM or its mirrors (the caller
// has found (a & 0x1F800000) = 0 and the table allocated).
inline uint32_t ram_index(uint32_t a) { return (a & 0x1FFFFFFFu & g_ram_mask) >> 2; }
// Whether the hooks' whole-word fast paths apply: no checkpoint journal to
// keep and no source tags to move, so that a shadow moves by a plain copy.
extern uint32_t s_ck_depth;
inline bool untagged_unjournaled() { return s_ck_depth == 0 && e.sources == nullptr; }
// A whole shadow copied as two 16-byte moves and a word (the compiler's
// own block copy of 36 bytes can be a string move).
[[gnu::always_inline]] inline void copy_record(Value& d, const Value& s) {
  uint64_t w[4];
  uint32_t t;
  __builtin_memcpy(w, &s, 32);
  __builtin_memcpy(&t, reinterpret_cast<const char*>(&s) + 32, 4);
  __builtin_memcpy(&d, w, 32);
  __builtin_memcpy(reinterpret_cast<char*>(&d) + 32, &t, 4);
}
// A bare shadow written where no source tag is kept.
inline void make_bare_untagged(Value& d, uint32_t word) {
  d.x = 0;
  d.y = 0;
  d.z = 0;
  d.flags = 0;
  d.value = word;
  d.generation = e.gen;
}
// A whole word moved from s to d where no source tag is kept: a dead source
// makes d bare, a source that describes the word is copied whole. Any other
// source needs the whole rule: false, and nothing written.
inline bool move_word_untagged(Value& d, const Value& s, uint32_t word) {
  if (!live(s)) make_bare_untagged(d, word);
  else if (s.value == word) copy_record(d, s);
  else return false;
  return true;
}
// Drops every shadow (deferred while suppressed).
void bump_generation();
// The half-consistency test of precise half p for integer half h.
bool half_consistent(int32_t p, int16_t h, bool loose, bool preserve_window);

inline void kill_scalar(Scalar& s) { s.generation = 0; }
inline void set_scalar(Scalar& s, double v, uint32_t integer) { s = Scalar{v, static_cast<int32_t>(integer), e.gen}; }

// ---- Rings (pgxp.cpp) ----
// Records a shadowed store in the store ring (when it exists): src is the
// source shadow before the store, dst the memory shadow after it.
inline void store_ring_note(uint32_t a, uint32_t v, uint8_t op, uint8_t reg, const Value* src, const Value* dst) {
  if (!e.store_ring) return;
  PGXPStoreRecord r;
  r.seq = e.store_seq;
  r.f = e.trace_frame ? static_cast<int32_t>(*e.trace_frame) : 0;
  r.pc = e.trace_pc ? *e.trace_pc : 0;
  r.a = a;
  r.v = v;
  r.op = op;
  r.reg = reg;
  r.src_live = src && live(*src) ? 1 : 0;
  r.zero = 0;
  r.src_flags = src ? src->flags : 0;
  r.dst_flags = dst && live(*dst) ? dst->flags : 0;
  r.x16 = dst ? dst->x : 0;
  r.y16 = dst ? dst->y : 0;
  e.store_ring[e.store_seq++ & (PGXP_STORE_RING_CAPACITY - 1)] = r;
}
void miss_note(uint32_t addr, uint32_t packet, const Value* s, uint8_t reason);
bool allocate_ram();
bool allocate_store_ring();
void set_active(uint32_t on);
inline void count(int stat) { ++e.stats[stat]; }

// ---- Checkpoints (pgxp.cpp) ----
extern uint32_t s_ck_gen;
extern uint32_t s_ck_lossy;
bool journal(Value* m);  // false when the journal could not take it (the checkpoint became lossy)
// Before a memory or scratchpad shadow changes: journal it while a
// checkpoint is open, and note its page for save states.
inline void touch(Value* m) {
  mark_page(m);
  if (s_ck_depth) journal(m);
}
bool capturable(uint32_t address);
uint32_t canonical_address(uint32_t address);

// ---- CPU hooks (pgxp_cpu.cpp), shared with the native-region batches ----
bool scalar_of(uint32_t reg, uint32_t word, double* out);
void publish_half(Value* m, uint32_t address, uint32_t v, const Value* r, const double* scalar);
void immediate_halves(Value& d, const Value& s, uint64_t s_tag, uint32_t r, uint32_t sw, int32_t imm);

}  // namespace Tavrun::PGXP
