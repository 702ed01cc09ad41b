// The floating-point environment contract.

#include <gtest/gtest.h>

#include <xmmintrin.h>
#include <cfenv>

#include "base/fp_environment.h"

// Puts the SSE control register into non-default states and expects the check to notice and the
// setter to recover. The contract value is 2 in the default state and 0 with either denormal mode
// on.
TEST(HostFpEnvironment, DetectsAndRestoresTheDefault) {
  ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
  EXPECT_EQ(psx_host_fp_environment_is_default(), 1);
  EXPECT_EQ(psx_host_fp_environment_contract(), 2);
  // Sticky exception flags do not matter.
  _mm_setcsr(_mm_getcsr() | 0x3F);
  EXPECT_EQ(psx_host_fp_environment_is_default(), 1);

  const unsigned kBreakers[] = {0x8000 /* FTZ */, 0x0040 /* DAZ */};
  // Each pass ends with a restore, so the second bit is tested without the first.
  for (unsigned bit : kBreakers) {
    _mm_setcsr(_mm_getcsr() | bit);
    EXPECT_EQ(psx_host_fp_environment_is_default(), 0) << bit;
    EXPECT_EQ(psx_host_fp_environment_contract(), 0);
    EXPECT_EQ(psx_host_fp_environment_set_default(), 1);
  }
  _mm_setcsr(_mm_getcsr() & ~0x0080u);  // unmask "invalid"
  EXPECT_EQ(psx_host_fp_environment_is_default(), 0);
  std::fesetround(FE_UPWARD);
  EXPECT_EQ(psx_host_fp_environment_is_default(), 0);
  // This single restore follows two changes, the unmasked exception and the upward rounding.
  EXPECT_EQ(psx_host_fp_environment_set_default(), 1);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}
