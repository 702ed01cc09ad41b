// Geometry engine: NCLIP, the signed area of the triangle in SXY0-SXY2,
// and the latches that branch-time sign queries read.
//
// The corrections inside NCLIP (geometry-correction culling, the precise
// sign of the widescreen engine, the render-view orientation check) rely on
// precision geometry and the enhancements, which are switched off in this
// build: the command gives the console's result, no precise sign is ever
// latched, and the sign queries answer with the plain sign.
#include "gte_internal.h"
#include "psx_gte.h"

namespace Tavrun::GTE {

namespace {

int32_t s_nclip_exact_enabled = 1;

// Last NCLIP and the one before it.
int32_t s_nclip_last_native = 0;
uint8_t s_nclip_last_precise_valid = 0;
int8_t s_nclip_last_precise_sign = 0;
uint8_t s_nclip_last_horizontal_saturated = 0;
uint32_t s_nclip_last_generation = 0;
int32_t s_nclip_previous_native = 0;
uint8_t s_nclip_previous_precise_valid = 0;
int8_t s_nclip_previous_precise_sign = 0;
uint8_t s_nclip_previous_horizontal_saturated = 0;
uint32_t s_nclip_previous_generation = 0;

inline int32_t sign_of(int64_t v) { return (v > 0) - (v < 0); }
inline int64_t sx_of(uint32_t sxy) { return static_cast<int16_t>(sxy & 0xFFFFu); }
inline int64_t sy_of(uint32_t sxy) { return static_cast<int16_t>(sxy >> 16); }

}  // namespace

void gte_nclip_latches_drop_precise(void) {
  s_nclip_last_precise_valid = 0;
  s_nclip_last_zero_safe = 0;
  s_nclip_previous_precise_valid = 0;
}

namespace {

// Signed area of the screen triangle, its MAC0 flags, and the latches.
[[gnu::always_inline]] inline int32_t nclip_of(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, uint32_t& flag) {
  const int64_t a = sx_of(sxy0) * (sy_of(sxy1) - sy_of(sxy2)) + sx_of(sxy1) * (sy_of(sxy2) - sy_of(sxy0)) +
                    sx_of(sxy2) * (sy_of(sxy0) - sy_of(sxy1));
  const uint32_t f = a > 0x7FFFFFFFll ? kFlagMac0Pos : (a < -0x80000000ll ? kFlagMac0Neg : 0u);
  const int32_t result = static_cast<int32_t>(a);

  const bool quiet = replaying() || gte_precision_speculative_depth() != 0;
  s_nclip_previous_native = s_nclip_last_native;
  s_nclip_previous_precise_sign = s_nclip_last_precise_sign;
  s_nclip_previous_horizontal_saturated = s_nclip_last_horizontal_saturated;
  s_nclip_previous_generation = s_nclip_last_generation;
  s_nclip_previous_precise_valid = quiet ? 0 : s_nclip_last_precise_valid;
  s_nclip_last_native = result;
  s_nclip_last_precise_valid = 0;
  s_nclip_last_horizontal_saturated = 0;
  s_nclip_last_zero_safe = 0;
  // A precise sign would be latched here when the widescreen engine's
  // precise NCLIP is on; it is off (seam_ws_precise_nclip_enabled).

  flag = flag_with_summary(f);
  return result;
}

}  // namespace

void gte_nclip(GTEState& s, uint32_t) { s.MAC0 = nclip_of(s.SXY0, s.SXY1, s.SXY2, s.FLAG); }

void gte_nclip_on_words(CPUState* cpu, uint32_t) {
  uint32_t* d = cpu->gte_data;
  d[24] = static_cast<uint32_t>(nclip_of(d[12], d[13], d[14], cpu->gte_ctrl[31]));
}

}  // namespace Tavrun::GTE

using namespace Tavrun::GTE;

extern "C" {

int32_t gte_nclip_exact_sign(int32_t value, uint32_t) {
  if (s_nclip_exact_enabled && s_nclip_last_precise_valid && value == s_nclip_last_native)
    return s_nclip_last_precise_sign;
  return sign_of(value);
}

void gte_nclip_exact_set_enabled(int32_t on) { s_nclip_exact_enabled = on != 0; }

int32_t gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

}  // extern "C"
