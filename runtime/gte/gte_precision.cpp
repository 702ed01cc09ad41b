// Geometry engine: the precision timeline (the correction generation and
// speculation spans) and the engine's hooks into precision geometry.
//
// The correction generation stamps everything the enhancements remember
// across commands (the NCLIP precise latches, geometry-correction entries);
// advancing it makes all of that stale at once. Geometry correction itself
// is off in this build.
#include "gte_internal.h"
#include "psx_gte.h"
#include "gte/pgxp.h"

namespace Tavrun::GTE {

namespace {

uint32_t s_geom_generation = 1;
uint32_t s_speculative_timeline_invalidated = 0;

void advance_generation() {
  if (++s_geom_generation == 0) s_geom_generation = 1;
  gte_nclip_latches_drop_precise();
}

}  // namespace

uint32_t s_speculative_depth = 0;

uint32_t gte_precision_generation(void) { return s_geom_generation; }

}  // namespace Tavrun::GTE

using namespace Tavrun::GTE;

extern "C" {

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

int32_t gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16,
                                uint16_t* depth) {
  if (s_speculative_depth) return 0;
  return pgxp_load_precise_word(address, word, x16, y16, depth);
}

int gte_geometry_correction_enabled(void) { return 0; }

}  // extern "C"
