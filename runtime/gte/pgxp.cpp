// Precision geometry (PGXP), switched off.
//
// The precise shadow engine is not built yet. Until it is, this module
// answers as the engine does while it is off: hooks return at once, no
// word has a precise position, every switch reads 0 and a request to
// enable tracking is refused (as when its tables cannot be allocated).
// The suppression count of replay and speculation spans is kept, so that
// begin/end pairs balance when the engine arrives.
#include "gte/pgxp.h"

#include "gte_internal.h"

namespace Tavrun::GTE {
int32_t g_pgxp_hooks_live = 0;
}  // namespace Tavrun::GTE

namespace {
uint32_t s_suppress = 0;
}  // namespace

extern "C" {

void pgxp_invalidate_all(void) {}

void pgxp_set_enabled(int32_t) {}
int32_t pgxp_enabled(void) { return 0; }
int32_t pgxp_active(void) { return 0; }
int32_t pgxp_culling(void) { return 0; }
int32_t pgxp_preserve_projection(void) { return 0; }
int32_t pgxp_projection_tracking(void) { return 0; }
int32_t pgxp_position_fallback(void) { return 0; }

int32_t pgxp_suppress_begin(void) {
  ++s_suppress;
  return 0;
}

int32_t pgxp_suppress_end(void) {
  if (s_suppress == 0) return 0;
  --s_suppress;
  return 0;
}

void pgxp_gte_mvmva(const PGXPMvmva*) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_store_gte_reg(uint32_t, uint32_t) {}

int32_t pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }

float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }

}  // extern "C"
