// Geometry engine: the precision timeline (the correction generation,
// speculation spans and checkpoints), the geometry-correction table and
// the engine's hooks into precision geometry.
//
// The correction generation stamps everything the enhancements remember
// across commands (the NCLIP precise latches, geometry-correction entries);
// advancing it makes all of that stale at once.
//
// The correction table remembers, under each integer screen pixel, the
// sub-pixel position of the first projection that landed on it in the
// current generation, so that a vertex met later only by its integer
// coordinate can get its sub-pixel position back. A pixel that two
// different positions reached is marked ambiguous and never used. The
// table (0x400000 entries of 16 bytes, 64 MiB) is allocated zeroed on first
// enable and kept; the generation is never 0, so untouched entries are
// always stale.
#include <cstdlib>
#include <cstring>

#include "gte_internal.h"
#include "psx_gte.h"
#include "gte/pgxp.h"

namespace Tavrun::GTE {

namespace {

struct CorrectionEntry {
  int32_t x, y;
  uint32_t generation;
  uint32_t ambiguous;
};
static_assert(sizeof(CorrectionEntry) == 16);
constexpr uint32_t kCorrectionEntries = 0x400000u;

uint32_t s_geom_generation = 1;
uint32_t s_speculative_timeline_invalidated = 0;

uint32_t s_geom_enabled = 0;
CorrectionEntry* s_geom_cache = nullptr;
uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

// Checkpoint of the correction table: an undo journal of the entries'
// first contents, one bit per entry for "already journalled".
struct JournalRecord {
  CorrectionEntry* entry;
  CorrectionEntry old;
};
uint32_t s_gck_depth = 0;
CorrectionEntry* s_gck_cache = nullptr;
uint8_t* s_gck_bits = nullptr;  // 0x80000 bytes, kept once allocated
JournalRecord* s_gck_log = nullptr;
size_t s_gck_n = 0, s_gck_cap = 0;
uint32_t s_gck_generation = 0;
uint32_t s_gck_spec_depth = 0, s_gck_spec_invalidated = 0;
uint32_t s_gck_lossy = 0;

const GtePrecisionHostHooks* s_host = nullptr;

void advance_generation() {
  gte_nclip_latches_drop_precise();
  if (++s_geom_generation == 0) {
    if (s_geom_cache) std::memset(static_cast<void*>(s_geom_cache), 0, sizeof(CorrectionEntry) * kCorrectionEntries);
    s_geom_generation = 1;
  }
}

void journal_entry(CorrectionEntry* entry) {
  if (s_geom_cache != s_gck_cache || !s_gck_bits) {
    s_gck_lossy = 1;
    return;
  }
  const size_t index = static_cast<size_t>(entry - s_geom_cache);
  uint8_t& byte = s_gck_bits[index >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (index & 7));
  if (byte & bit) return;
  if (s_gck_n == s_gck_cap) {
    const size_t cap = s_gck_cap ? s_gck_cap * 2 : 0x4000;
    auto* grown = static_cast<JournalRecord*>(std::realloc(s_gck_log, cap * sizeof(JournalRecord)));
    if (!grown) {
      s_gck_lossy = 1;
      return;
    }
    s_gck_log = grown;
    s_gck_cap = cap;
  }
  byte |= bit;
  s_gck_log[s_gck_n++] = JournalRecord{entry, *entry};
}

inline bool in_pixel_range(int32_t v) { return v >= -1024 && v <= 1023; }

int correction_lookup(uint32_t sxy, int32_t* x, int32_t* y, bool counted) {
  if (s_speculative_depth || !s_geom_enabled || !s_geom_cache) return 0;
  const int32_t sx = sext16(sxy), sy = sext16(sxy >> 16);
  if (!in_pixel_range(sx) || !in_pixel_range(sy)) return 0;
  if (counted) ++s_geom_lookups;
  const CorrectionEntry& c = s_geom_cache[static_cast<uint32_t>(sy + 1024) * 2048u + static_cast<uint32_t>(sx + 1024)];
  if (c.generation != s_geom_generation) {
    if (counted) ++s_geom_miss_unrec;
    return 0;
  }
  if (c.ambiguous) {
    if (counted) ++s_geom_miss_ambig;
    return 0;
  }
  if (x) *x = c.x;
  if (y) *y = c.y;
  if (counted) ++s_geom_hits;
  return 1;
}

}  // namespace

uint32_t s_speculative_depth = 0;

uint32_t gte_precision_generation(void) { return s_geom_generation; }

bool gte_precision_gpu_dma_memory_contains(uint32_t address, uint32_t len) {
  return s_host && s_host->gpu_dma_memory_contains && s_host->gpu_dma_memory_contains(address, len) != 0;
}

void gte_precise_notify_update(void) { g_pgxp_hooks_live = (pgxp_active() || s_geom_enabled) ? 1 : 0; }

void gte_correction_write(int32_t sx2, int32_t sy2, int64_t x, int64_t y) {
  if (s_speculative_depth || replaying() || !s_geom_enabled || !s_geom_cache || !pgxp_position_fallback()) return;
  if (sx2 < -0x3FF || sx2 > 0x3FE || sy2 < -0x3FF || sy2 > 0x3FE) return;
  CorrectionEntry& c = s_geom_cache[static_cast<uint32_t>(sy2 + 1024) * 2048u + static_cast<uint32_t>(sx2 + 1024)];
  if (s_gck_depth) journal_entry(&c);
  const int32_t xl = static_cast<int32_t>(x), yl = static_cast<int32_t>(y);
  if (c.generation != s_geom_generation) {
    c = CorrectionEntry{xl, yl, s_geom_generation, 0};
  } else if (c.x != xl || c.y != yl) {
    c.ambiguous = 1;
  }
}

}  // namespace Tavrun::GTE

using namespace Tavrun::GTE;

extern "C" {

void gte_set_precision_host_hooks(const GtePrecisionHostHooks* hooks) { s_host = hooks; }

void gte_precision_timeline_invalidate(void) {
  pgxp_invalidate_all();
  if (s_speculative_depth) s_speculative_timeline_invalidated = 1;
  else advance_generation();
}

void gte_precision_speculative_begin(void) {
  if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = 0;
  pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
  if (s_speculative_depth == 0) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    advance_generation();
    s_speculative_timeline_invalidated = 0;
  }
}

void gte_precision_tracking_set(int32_t on) { pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t reg) {
  reg &= 0xFFu;
  if (!replaying() && reg >= 12 && reg <= 15) pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word(void) {}

int32_t gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* depth) {
  if (s_speculative_depth) return 0;
  return pgxp_load_precise_word(address, word, x16, y16, depth);
}

void gte_precision_checkpoint_begin(void) {
  pgxp_checkpoint_begin();
  if (s_gck_depth++) return;
  if (s_geom_cache && !s_gck_bits) s_gck_bits = static_cast<uint8_t*>(std::calloc(kCorrectionEntries / 8, 1));
  s_gck_cache = s_geom_cache;
  s_gck_n = 0;
  s_gck_generation = s_geom_generation;
  s_gck_spec_depth = s_speculative_depth;
  s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

void gte_precision_checkpoint_rollback(void) {
  if (s_gck_depth == 0) {
    pgxp_checkpoint_rollback();
    return;
  }
  if (--s_gck_depth == 0) {
    for (size_t i = s_gck_n; i-- > 0;) {
      const JournalRecord& r = s_gck_log[i];
      *r.entry = r.old;
      const size_t index = static_cast<size_t>(r.entry - s_gck_cache);
      s_gck_bits[index >> 3] &= static_cast<uint8_t>(~(1u << (index & 7)));
    }
    s_gck_n = 0;
    s_speculative_depth = s_gck_spec_depth;
    s_speculative_timeline_invalidated = s_gck_spec_invalidated;
    if (s_gck_lossy || s_geom_cache != s_gck_cache) {
      gte_nclip_latches_drop_precise();
      s_gck_lossy = 0;
      advance_generation();
    } else if (s_geom_generation < s_gck_generation) {
      gte_nclip_latches_drop_precise();
      ++s_geom_generation;
    } else {
      s_geom_generation = s_gck_generation;
    }
  }
  pgxp_checkpoint_rollback();
}

// ---- Geometry correction ----

void gte_geometry_correction_set(int32_t on) {
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  if (on) {
    s_geom_enabled = 1;
    if (!s_geom_cache) {
      s_geom_cache = static_cast<CorrectionEntry*>(std::calloc(kCorrectionEntries, sizeof(CorrectionEntry)));
      if (!s_geom_cache) s_geom_enabled = 0;
    }
  } else {
    s_geom_enabled = 0;
  }
  advance_generation();
  gte_precise_notify_update();
  if (s_host && s_host->correction_changed) s_host->correction_changed();
}

int gte_geometry_correction_enabled(void) { return static_cast<int>(s_geom_enabled); }
uint32_t gte_geometry_correction_hits(void) { return s_geom_hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (unrecorded) *unrecorded = s_geom_miss_unrec;
  if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

int32_t gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) {
  return correction_lookup(sxy, x, y, true);
}

int32_t gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) {
  return correction_lookup(sxy, x, y, false);
}

// ---- Diagnostic rings: not kept in this build ----

uint64_t gte_rtp_ring_total(void) { return 0; }
uint64_t gte_latch_total(void) { return 0; }
uint64_t gte_intpl_ring_total(void) { return 0; }

namespace {
int32_t empty_dump(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}
}  // namespace

int32_t gte_rtp_ring_dump_json(char* buffer, int32_t size, int32_t, int32_t) { return empty_dump(buffer, size); }
int32_t gte_latch_dump_json(char* buffer, int32_t size, int32_t) { return empty_dump(buffer, size); }
int32_t gte_intpl_ring_dump_json(char* buffer, int32_t size, int32_t, int32_t, int32_t) {
  return empty_dump(buffer, size);
}
int32_t gte_fstat_dump_json(char* buffer, int32_t size, int32_t) { return empty_dump(buffer, size); }

}  // extern "C"
