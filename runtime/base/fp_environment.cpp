// The floating-point environment the runtime relies on: round to nearest,
// every exception masked, no flush-to-zero, no denormals-are-zero.
#include <cfenv>

#include "base/fp_environment.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define PSX_HAVE_MXCSR 1
#endif

namespace {

#ifdef PSX_HAVE_MXCSR
// Bits 6-15: DAZ, the six exception masks, the rounding field, FTZ.
constexpr unsigned kControlBits = 0xFFC0u;
constexpr unsigned kDefaultControl = 0x1F80u;
#endif

}  // namespace

extern "C" int psx_host_fp_environment_is_default(void) {
  if (std::fegetround() != FE_TONEAREST) return 0;
#ifdef PSX_HAVE_MXCSR
  if ((_mm_getcsr() & kControlBits) != kDefaultControl) return 0;
#endif
  return 1;
}

extern "C" int psx_host_fp_environment_set_default(void) {
  if (std::fesetenv(FE_DFL_ENV) != 0) return 0;
#ifdef PSX_HAVE_MXCSR
  unsigned csr = _mm_getcsr();
  _mm_setcsr((csr & ~kControlBits) | kDefaultControl);
#endif
  return psx_host_fp_environment_is_default();
}

extern "C" int psx_host_fp_environment_contract(void) { return psx_host_fp_environment_is_default() ? 2 : 0; }
